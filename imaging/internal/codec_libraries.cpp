// The decoders of JPEG, WebP, TIFF and GIF pictures, each opened when the first picture of its
// format is decoded, so start-up does not load them (and what libtiff links).

#include "lazy_libraries/lazy_library.hpp"

// Binds the codec functions to the shared libraries that provide them: a library line gives a
// short tag and the soname to open, and the function lines carrying that tag name the symbols
// taken from it. The GIF group matches the giflib calls made in the GIF decoder, so a new call
// there needs a line here too. Some names are not the ones callers write: jpeg_create_decompress
// is a macro over jpeg_CreateDecompress, and libwebp's headers wrap the functions ending in
// Internal. The number in a soname is the library's ABI version and has to fit the headers
// compiled against.
NOLVO_LAZY_LIBRARY(jpeg, "libjpeg.so.62")
NOLVO_LAZY_FUNCTION(jpeg, jpeg_CreateDecompress)
NOLVO_LAZY_FUNCTION(jpeg, jpeg_destroy_decompress)
NOLVO_LAZY_FUNCTION(jpeg, jpeg_finish_decompress)
NOLVO_LAZY_FUNCTION(jpeg, jpeg_mem_src)
NOLVO_LAZY_FUNCTION(jpeg, jpeg_read_header)
NOLVO_LAZY_FUNCTION(jpeg, jpeg_read_scanlines)
NOLVO_LAZY_FUNCTION(jpeg, jpeg_start_decompress)
NOLVO_LAZY_FUNCTION(jpeg, jpeg_std_error)

NOLVO_LAZY_LIBRARY(webp, "libwebp.so.7")
NOLVO_LAZY_FUNCTION(webp, WebPDecodeRGBAInto)
NOLVO_LAZY_FUNCTION(webp, WebPGetFeaturesInternal)

NOLVO_LAZY_LIBRARY(webpdemux, "libwebpdemux.so.2")
NOLVO_LAZY_FUNCTION(webpdemux, WebPAnimDecoderDelete)
NOLVO_LAZY_FUNCTION(webpdemux, WebPAnimDecoderGetInfo)
NOLVO_LAZY_FUNCTION(webpdemux, WebPAnimDecoderGetNext)
NOLVO_LAZY_FUNCTION(webpdemux, WebPAnimDecoderNewInternal)
NOLVO_LAZY_FUNCTION(webpdemux, WebPAnimDecoderOptionsInitInternal)

NOLVO_LAZY_LIBRARY(tiff, "libtiff.so.6")
NOLVO_LAZY_FUNCTION(tiff, TIFFClientOpenExt)
NOLVO_LAZY_FUNCTION(tiff, TIFFClose)
NOLVO_LAZY_FUNCTION(tiff, TIFFGetField)
NOLVO_LAZY_FUNCTION(tiff, TIFFOpenOptionsAlloc)
NOLVO_LAZY_FUNCTION(tiff, TIFFOpenOptionsFree)
NOLVO_LAZY_FUNCTION(tiff, TIFFOpenOptionsSetErrorHandlerExtR)
NOLVO_LAZY_FUNCTION(tiff, TIFFOpenOptionsSetMaxSingleMemAlloc)
NOLVO_LAZY_FUNCTION(tiff, TIFFOpenOptionsSetWarningHandlerExtR)
NOLVO_LAZY_FUNCTION(tiff, TIFFRGBAImageOK)
NOLVO_LAZY_FUNCTION(tiff, TIFFReadRGBAImageOriented)

NOLVO_LAZY_LIBRARY(gif, "libgif.so.7")
NOLVO_LAZY_FUNCTION(gif, DGifCloseFile)
NOLVO_LAZY_FUNCTION(gif, DGifGetExtension)
NOLVO_LAZY_FUNCTION(gif, DGifGetExtensionNext)
NOLVO_LAZY_FUNCTION(gif, DGifGetImageDesc)
NOLVO_LAZY_FUNCTION(gif, DGifGetLine)
NOLVO_LAZY_FUNCTION(gif, DGifGetRecordType)
NOLVO_LAZY_FUNCTION(gif, DGifOpen)
NOLVO_LAZY_FUNCTION(gif, GifErrorString)
