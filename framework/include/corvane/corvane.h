// The whole framework stand-in: include this one header.
#ifndef CORVANE_CORVANE_H
#define CORVANE_CORVANE_H

#include <corvane/codecs.h>
#include <corvane/exceptions.h>
#include <corvane/interfaces.h>
#include <corvane/kernel.h>
#include <corvane/raster_buffer.h>
#include <corvane/redirects.h>

#endif
