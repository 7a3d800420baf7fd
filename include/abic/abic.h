/* The ABIC codec library: include this one header for the whole C interface an application needs,
 * the version, the coder API with its result codes, size recovery and the raw buffer entry points
 * with abic_free. The byte string and Q-Coder layers, the platform's global memory calls and the
 * diagnostics have headers of their own (abic/bytestring.h, abic/qcoder.h, abic/global_memory.h,
 * abic/diag.h), kept out of the way of an application's own names. The test hooks' header is not
 * installed; it serves the project's own tests. */
#ifndef ABIC_ABIC_H
#define ABIC_ABIC_H

#include <abic/coder.h>
#include <abic/common.h>
#include <abic/convert.h>
#include <abic/probe.h>
#include <abic/raw.h>
#include <abic/version.h>

#endif
