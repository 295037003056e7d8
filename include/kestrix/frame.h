/* Kestrix: the class-data registry and the colour-picker hook. Included by kestrix.h. */
#ifndef KESTRIX_FRAME_H
#define KESTRIX_FRAME_H

#include "kestrix/base.h"

KX_EXTERN_C_BEGIN

/* ---- Class-data registry --------------------------------------------------------
 * One process-wide map from a 32-bit key to one value, shared by the host and all its
 * plug-ins. The value is opaque: the library never reads through it or releases it.
 * It is pointer-sized, so a handle or pointer survives on the 64-bit build too.
 * Keys may be FOURCC constants written as multi-character literals, first character in
 * the most significant byte: the host keeps its video codec list under 0x7663646C
 * ("vcdl"). Every key is ordinary, 0 and 0xFFFFFFFF included. Entries are never
 * removed; storing 0 is the way to clear a value. Thread-safe: both calls are
 * serialised by one lock, held only for the lookup and update. */

typedef uintptr_t KelClassData;

#define KEL_CLASS_DATA_CODEC_LIST 0x7663646Cu /* 'vcdl': the host's video codec list */

/* The value stored under key, or 0 when nothing was stored. A lookup of a missing key
 * leaves an entry with the value 0 behind (invisible except through memory use). */
KX_API KelClassData KX_CALL GetClassData(uint32_t key);

/* Stores value under key, replacing any earlier value. Always returns 0, also when
 * memory for a new entry could not be had; the map is then left as it was. */
KX_API int32_t KX_CALL SetClassData(uint32_t key, KelClassData value);

/* ---- Colour-picker hook --------------------------------------------------------
 * One callback slot: the host installs its colour-picking routine, a plug-in calls
 * kelColorPicker, and the call reaches the routine with exactly the plug-in's
 * arguments, in the same registers and stack slots, and its one-byte result comes
 * back unchanged. The library never looks at the arguments; they are whatever the
 * host and its plug-ins agree on. Callers usually cast kelColorPicker to the
 * callback's real prototype; a caller that uses the variadic form gets the default
 * argument promotions of C. The slot is one pointer, written and read whole without a
 * lock: a kelColorPicker that races SetColorPickerCallback calls the old or the new
 * callback. The callback runs on the calling thread outside every library lock. */

#ifdef __cplusplus
typedef KelBool(KX_CALL *KelColorPickerCallback)(...);
#else
typedef KelBool(KX_CALL *KelColorPickerCallback)();
#endif

/* Installs callback, replacing the one before; null removes the hook. */
KX_API void KX_CALL SetColorPickerCallback(KelColorPickerCallback callback);

/* Calls the installed callback with this call's own arguments and returns its result;
 * returns false (0) when no callback is installed. */
#ifdef __cplusplus
KX_API KelBool KX_CALL kelColorPicker(...);
#else
KX_API KelBool KX_CALL kelColorPicker();
#endif

/* ---- Functions of the host's libraries, exported under their own names ------------
 * Kestrix also exports fourteen functions of two sibling libraries of the host. Each
 * export does nothing but continue into the sibling's function of the same name: the
 * sibling gets exactly the caller's arguments, and its result comes back unchanged.
 * Their arguments and results are the siblings' own, declared in Pixmoor.h and
 * Stovan.h (installed under include/kestrix-host/); they are not declared here, so a
 * host can include those headers beside this one.
 *   Pixmoor: Bmp2PPix, CalcRowBytes, Con32ToQ32, Copy32, DepthCon16To32,
 *            DepthCon24To32, DepthCon32To16, DepthCon32To24, DepthCon8To32,
 *            GetPixFieldbase, MakePalLookup, PlayRle
 *   Stovan:  PackHandle, UnpackHandle
 * A host that loads Kestrix by name finds them with GetProcAddress or dlsym on the
 * Kestrix module. */

KX_EXTERN_C_END

#endif
