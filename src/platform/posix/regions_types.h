// The GDI region constants, with Windows' values.
#ifndef KX_PLATFORM_POSIX_REGIONS_TYPES_H
#define KX_PLATFORM_POSIX_REGIONS_TYPES_H

// Results of CombineRgn: what the destination region became.
#define ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3

// The one combination mode the library uses: intersection.
#define RGN_AND 1

#endif
