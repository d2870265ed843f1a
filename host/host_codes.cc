// Codes and messages: errno values as host codes, and the text of each code.
#include <cerrno>

#include "host/host.h"

// Works on the value passed in and does not read errno itself, so the caller must save errno
// before another library call changes it. Several values share one code, so the original errno
// cannot be recovered from the result.
uint32_t HostCodeFromErrno(int err) {
  switch (err) {
    case 0:
      return kHostOk;
    case ENOENT:
      return kHostFileNotFound;
    // ELOOP means too many symbolic links were met while resolving the path, so it is reported as
    // a bad path, not as a missing file.
    case ENOTDIR:
    case ELOOP:
      return kHostPathNotFound;
    case EMFILE:
    case ENFILE:
      return kHostTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kHostAccessDenied;
    case EBADF:
      return kHostInvalidHandle;
    case ENOMEM:
      return kHostNotEnoughMemory;
    case ENODEV:
    case ENXIO:
      return kHostInvalidDrive;
    // Linux gives EWOULDBLOCK the same number as EAGAIN, and ENOTSUP the same as EOPNOTSUPP, so
    // adding either as a label would be a duplicate case and fail to compile there.
    case EAGAIN:
    case ETXTBSY:
    case EBUSY:
      return kHostSharingViolation;
    case EEXIST:
      return kHostFileExists;
    case EMLINK:
      return kHostCannotMake;
    case EINVAL:
    case ESPIPE:
      return kHostInvalidParameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kHostDiskFull;
    case ENOTEMPTY:
      return kHostDirectoryNotEmpty;
    case ENAMETOOLONG:
      return kHostFilenameTooLong;
    case ENOSYS:
    case EOPNOTSUPP:
      return kHostInvalidFunction;
    // Values without a label, EIO among them, end here, so an unexpected errno is not taken for
    // success.
    default:
      return kHostGeneralFailure;
  }
}

// Returns string literals, which last as long as the program and must not be freed or changed. It
// also has texts for codes that HostCodeFromErrno does not produce, such as kHostNoMoreFiles and
// kHostBufferOverflow.
const char* HostCodeText(uint32_t code) {
  switch (code) {
    case kHostOk:
      return "The operation completed successfully.";
    case kHostInvalidFunction:
      return "The function is not supported.";
    case kHostFileNotFound:
      return "The file cannot be found.";
    case kHostPathNotFound:
      return "The path cannot be found.";
    case kHostTooManyOpenFiles:
      return "Too many files are open.";
    case kHostAccessDenied:
      return "Access is denied.";
    case kHostInvalidHandle:
      return "The file handle is not valid.";
    case kHostNotEnoughMemory:
      return "There is not enough memory.";
    case kHostInvalidDrive:
      return "The drive specified is not valid.";
    case kHostNoMoreFiles:
      return "There are no more files.";
    case kHostWriteFault:
      return "The device cannot be written to.";
    case kHostReadFault:
      return "The device cannot be read from.";
    case kHostGeneralFailure:
      return "The device failed.";
    case kHostSharingViolation:
      return "The file is in use by another process.";
    case kHostFileExists:
      return "The file already exists.";
    case kHostCannotMake:
      return "The directory entry cannot be created.";
    case kHostInvalidParameter:
      return "A parameter is not valid.";
    case kHostBufferOverflow:
      return "The name does not fit the buffer.";
    case kHostDiskFull:
      return "There is not enough space on the disk.";
    case kHostDirectoryNotEmpty:
      return "The directory is not empty.";
    case kHostFilenameTooLong:
      return "The file name is too long.";
    default:
      return "Unknown error.";
  }
}
