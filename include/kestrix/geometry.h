/* Kestrix: rectangles, points and regions, the line rasteriser and window placement.
 * Included by kestrix.h. Every call here works on the caller's memory or handles and
 * keeps nothing; any thread may call them. */
#ifndef KESTRIX_GEOMETRY_H
#define KESTRIX_GEOMETRY_H

#include "kestrix/base.h"

KX_EXTERN_C_BEGIN

/* A point of two signed 32-bit coordinates: x horizontal, y vertical. */
typedef struct Point {
  int32_t x;
  int32_t y;
} Point;
KX_ASSERT_SIZE32(Point, 8);

/* A GDI region handle (HRGN) and a window handle (HWND), as the platform gives them. */
typedef void* KelRegion;
typedef void* KelWindow;

/* ---- Rectangles and points ------------------------------------------------------
 * None of these reorders or normalises edges: an inverted rectangle stays inverted.
 * A null pointer makes a call do nothing (and return 0, or 1 from xEmptyRect). */

/* Moves left and top in by dh and dv and right and bottom in by the same amounts;
 * negative amounts enlarge the rectangle. */
KX_API void KX_CALL kelInsetRect(Rect* r, int32_t dh, int32_t dv);

/* Moves the rectangle by dh horizontally and dv vertically. */
KX_API void KX_CALL kelOffsetRect(Rect* r, int32_t dh, int32_t dv);

/* out = the intersection of a and b, edge by edge (the larger left and top, the smaller
 * right and bottom); out may be a or b. Returns 1 when the intersection is not empty,
 * else 0; the edges of an empty intersection are left as computed, possibly crossed. */
KX_API int32_t KX_CALL kelIntersectRect(Rect* out, const Rect* a, const Rect* b);

/* 1 when right <= left or bottom <= top, else 0. */
KX_API int32_t KX_CALL xEmptyRect(const Rect* r);

/* Moves p from the frame of source into the frame of destination, each axis on its own:
 * x = destination.left + (destination width * (x - source.left)) / source width,
 * with a 32-bit product that wraps, a quotient truncated toward zero and then kept to
 * its low 16 bits as a signed number (so a scaled offset of 32768 adds -32768). An axis
 * whose source extent is 0 has no scale: that coordinate lands on the destination's
 * left or top edge. */
KX_API void KX_CALL MapPoint(Point* p, const Rect* source, const Rect* destination);

/* The same mapping for r's left and right (horizontally) and top and bottom
 * (vertically), done in the order left, top, right, bottom; source and destination are
 * read afresh for each edge, which matters only when r is one of them. */
KX_API void KX_CALL MapRect(Rect* r, const Rect* source, const Rect* destination);

/* True (1) when the region is empty; false for a region with any area and for a handle
 * that is not a region. The region is only read. */
KX_API KelBool KX_CALL EmptyRgn(KelRegion region);

/* ---- Line rasteriser ------------------------------------------------------------
 * The start of the caller's description of a 32-bit pixel buffer; the caller's record
 * may go on after these fields. Pixel (x, y) is 4 bytes at
 *   pixels + (bounds.bottom - bounds.top - 1 - y) * rowBytes + 4 * x,
 * so with bounds at the origin the buffer holds the bottom row first. */
typedef struct PixelMap {
  Rect bounds;      /* the drawable area; right and bottom exclusive */
  int32_t rowBytes; /* bytes from one stored row to the next */
  int32_t reserved; /* the host's; not read by the library */
  uint8_t* pixels;  /* the first stored row */
} PixelMap;
KX_ASSERT_SIZE32(PixelMap, 28);

/* Draws the line from (x0, y0) to (x1, y1), both ends included, one pixel wide. With
 * darken 0 each pixel becomes colour (stored as one 32-bit value); otherwise bytes 0 to
 * 2 of each pixel are halved and byte 3 (alpha) is kept, a line that shows on any
 * picture. The line is first clipped to bounds; a line that misses them draws nothing.
 * Only pixels inside bounds are ever written. Ends and their differences must lie in
 * -32768 to 32767 for the clipping to follow the line. */
KX_API void KX_CALL DoLine(const PixelMap* map, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                           uint32_t colour, int32_t darken);

/* ---- Window placement -----------------------------------------------------------
 * The host's services record and its table of window functions. Only the entries
 * named here are used; the others are the host's own. */
typedef struct HostWindowFunctions {
  void* reserved0;
  /* A window of the host; top-level windows are placed on its monitor. */
  KelWindow(KX_CALL* getHostWindow)(void);
} HostWindowFunctions;
KX_ASSERT_SIZE32(HostWindowFunctions, 8);

typedef struct HostServices {
  void* reserved0;
  void* reserved1;
  const HostWindowFunctions* windowFunctions;
} HostServices;
KX_ASSERT_SIZE32(HostServices, 12);

/* Moves window, keeping its size, Z order and activation, to the middle of its area
 * horizontally and one third down the free height (higher than centred), with
 * divisions truncated toward zero. The area of a child window is its parent's client
 * area; that of a top-level window is the work area of the monitor that shows the
 * host's window (services->windowFunctions->getHostWindow), or the primary monitor
 * when services gives no window or that window is on no monitor. Returns the result of
 * SetWindowPos: non-zero when the window was moved; 0, with the window left where it
 * was, when the monitor's work area cannot be read. */
KX_API int32_t KX_CALL center_wnd_higher(KelWindow window, const HostServices* services);

KX_EXTERN_C_END

#endif
