/* The ABIC codec library: include this one header for the whole C interface an application needs,
 * the version, the coder API with its result codes, size recovery and the raw buffer entry points
 * with abic_free. The byte string and Q-Coder layers, the platform's global memory calls, the
 * diagnostics and the test hooks have headers of their own (abic/bytestring.h, abic/qcoder.h,
 * abic/global_memory.h, abic/diag.h, abic/global_memory_testing.h), kept out of the way of an
 * application's own names. */
#ifndef ABIC_ABIC_H
#define ABIC_ABIC_H

#include <abic/coder.h>
#include <abic/common.h>
#include <abic/convert.h>
#include <abic/probe.h>
#include <abic/raw.h>
#include <abic/version.h>

#endif
