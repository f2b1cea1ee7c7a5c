// The compression libraries of the index engine and the archive readers, and the stemmer, each
// opened when first used, so start-up does not load them.

#include "lazy_libraries/lazy_library.hpp"

// Gives callers the named functions of five shared libraries without linking any of them: each
// library line defines one LazyLibrary object, and the function lines below it define trampolines
// tied to that object by its id. A call to a trampoline opens only its own library, so using lz4
// leaves zstd unopened, and the libraries share no state. No library header is included here, so
// signatures are not checked and the names are looked up exactly as spelled. A name that the
// installed library lacks still links and aborts the process only when it is first called.
NOLVO_LAZY_LIBRARY(lz4, "liblz4.so.1")
NOLVO_LAZY_FUNCTION(lz4, LZ4_compressBound)
NOLVO_LAZY_FUNCTION(lz4, LZ4_compress_default)
NOLVO_LAZY_FUNCTION(lz4, LZ4_decompress_safe)

NOLVO_LAZY_LIBRARY(zstd, "libzstd.so.1")
NOLVO_LAZY_FUNCTION(zstd, ZSTD_compressBound)
NOLVO_LAZY_FUNCTION(zstd, ZSTD_compressCCtx)
NOLVO_LAZY_FUNCTION(zstd, ZSTD_createCCtx)
NOLVO_LAZY_FUNCTION(zstd, ZSTD_createDCtx)
NOLVO_LAZY_FUNCTION(zstd, ZSTD_createDStream)
NOLVO_LAZY_FUNCTION(zstd, ZSTD_decompressStream)
NOLVO_LAZY_FUNCTION(zstd, ZSTD_freeCCtx)
NOLVO_LAZY_FUNCTION(zstd, ZSTD_freeDCtx)
NOLVO_LAZY_FUNCTION(zstd, ZSTD_freeDStream)
NOLVO_LAZY_FUNCTION(zstd, ZSTD_getErrorName)
NOLVO_LAZY_FUNCTION(zstd, ZSTD_getErrorString)
NOLVO_LAZY_FUNCTION(zstd, ZSTD_getFrameContentSize)
NOLVO_LAZY_FUNCTION(zstd, ZSTD_initDStream)
NOLVO_LAZY_FUNCTION(zstd, ZSTD_isError)

NOLVO_LAZY_LIBRARY(lzma, "liblzma.so.5")
NOLVO_LAZY_FUNCTION(lzma, lzma_code)
NOLVO_LAZY_FUNCTION(lzma, lzma_end)
NOLVO_LAZY_FUNCTION(lzma, lzma_memusage)
NOLVO_LAZY_FUNCTION(lzma, lzma_properties_decode)
NOLVO_LAZY_FUNCTION(lzma, lzma_raw_decoder)
NOLVO_LAZY_FUNCTION(lzma, lzma_raw_decoder_memusage)
NOLVO_LAZY_FUNCTION(lzma, lzma_stream_decoder)
NOLVO_LAZY_FUNCTION(lzma, lzma_stream_decoder_mt)

NOLVO_LAZY_LIBRARY(bz2, "libbz2.so.1.0")
NOLVO_LAZY_FUNCTION(bz2, BZ2_bzDecompress)
NOLVO_LAZY_FUNCTION(bz2, BZ2_bzDecompressEnd)
NOLVO_LAZY_FUNCTION(bz2, BZ2_bzDecompressInit)

NOLVO_LAZY_LIBRARY(stemmer, "libstemmer.so.0d")
NOLVO_LAZY_FUNCTION(stemmer, sb_stemmer_new)
NOLVO_LAZY_FUNCTION(stemmer, sb_stemmer_delete)
NOLVO_LAZY_FUNCTION(stemmer, sb_stemmer_stem)
NOLVO_LAZY_FUNCTION(stemmer, sb_stemmer_length)
