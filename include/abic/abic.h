/* The ABIC codec library: include this one header for the whole C interface. */
#ifndef ABIC_ABIC_H
#define ABIC_ABIC_H

#include <abic/bytestring.h>
#include <abic/coder.h>
#include <abic/common.h>
#include <abic/convert.h>
#include <abic/diag.h>
#include <abic/global_memory.h>
#include <abic/qcoder.h>
#include <abic/raw.h>

#endif
