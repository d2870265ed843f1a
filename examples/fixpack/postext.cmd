echo "postext.cmd: FP0601 is applied; start Sample Ledger again."
