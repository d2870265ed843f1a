/*
 * Makes the host returned by RealHost() the default forwarding target.
 */
#include "host/host_wrapper.h"

HostWrapper::HostWrapper() : target_(&RealHost()) {}
