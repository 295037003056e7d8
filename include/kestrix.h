/* Kestrix: media utilities for a media-encoding host and its plug-ins.
 *
 * The library is loaded once per process (Kestrix.dll on Windows, libkestrix.so on
 * POSIX) and shared by the host and all its plug-ins. It has no user interface, starts
 * no threads and keeps almost no state: everything is passed in by the caller and
 * handed back.
 *
 * Conventions shared by every call:
 *  - Every export is a C function with the cdecl convention (KX_CALL), exported by its
 *    plain name; on Windows the ordinals are fixed too.
 *  - The caller owns every buffer, record and handle it passes in; the library keeps no
 *    pointer to them once a call returns. What a call hands out is the caller's from
 *    then on, as each call says.
 *  - Failures come back as results only. No call writes a message, keeps a log or
 *    leaves an error state behind, and no C++ exception ever leaves an export.
 *  - Any export may be called from any thread; the few calls with shared state say how
 *    they guard it. A file handle has one file pointer: calls on one handle must not
 *    overlap.
 *
 * The calls are grouped by subsystem, one header each, all included here.
 */
#ifndef KESTRIX_H
#define KESTRIX_H

#include "kestrix/base.h"
#include "kestrix/frame.h"
#include "kestrix/gif.h"
#include "kestrix/codecs.h"
#include "kestrix/files.h"
#include "kestrix/avi.h"

#endif
