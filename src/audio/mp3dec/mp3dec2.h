#pragma once
// The seven operations of the MP3 decoder library (libmp3dec.so), shared by
// the library and the program's binding. The library decodes MPEG-1, 2 and 2.5
// audio of layers I, II and III to 16-bit PCM.
//
// Records are caller-owned blocks that the library reads and writes in place.
// They use native pointer-sized fields: the buffer address and the decoder
// handle are real pointers on this platform.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The scanned format record: the 30-byte MPEG layer-3 wave format layout,
// little-endian, filled by mp3dec2ScanBufferFormat. Offsets of what callers read:
#define MP3DEC2_FORMAT_SIZE 30
#define MP3DEC2_FORMAT_CHANNELS 2          /* uint16 */
#define MP3DEC2_FORMAT_SAMPLES_PER_SEC 4   /* uint32 */
#define MP3DEC2_FORMAT_AVG_BYTES_PER_SEC 8 /* uint32, of the MP3 data */
#define MP3DEC2_FORMAT_BLOCK_SIZE 24       /* uint16 */
#define MP3DEC2_FORMAT_FRAMES_PER_BLOCK 26 /* uint16 */

// The decoder parameters, kept at one address from mp3dec2Open to mp3dec2Close.
typedef struct Mp3Dec2Params {
    uint32_t size;  // sizeof(Mp3Dec2Params)
    uint32_t bit_rate;
    uint32_t in_channels;
    uint32_t in_samples_per_sec;
    uint32_t block_size;
    uint32_t frames_per_block;
    uint32_t out_channels;
    uint32_t out_samples_per_sec;
    uint32_t out_bits_per_sample;  // 16
    uint32_t reserved;             // 0
    void* decoder;                 // the library's; null until opened
} Mp3Dec2Params;

// An input or an output buffer.
typedef struct Mp3Dec2Buffer {
    uint32_t size;       // sizeof(Mp3Dec2Buffer)
    uint32_t available;  // input: bytes in the buffer; output: its capacity
    uint32_t used;       // input: bytes consumed by the last call; output: bytes written
    unsigned char* buffer;
} Mp3Dec2Buffer;

// Returns the library's version.
typedef int32_t (*Mp3Dec2GetVersionFn)(void);
// Finds the first MPEG audio frame in buffer[0, count) and fills the 30-byte
// format record. Returns -1 when there is none, else the frame's offset.
typedef int32_t (*Mp3Dec2ScanBufferFormatFn)(const unsigned char* buffer, uint32_t count,
                                             unsigned char* format, uint32_t reserved);
// Sets out->available to the output capacity the decoder needs. 0 on success.
typedef int32_t (*Mp3Dec2BufferSizeFn)(Mp3Dec2Params* params, Mp3Dec2Buffer* in, Mp3Dec2Buffer* out,
                                       uint32_t inCount);
// Opens a decoder for params (params->decoder). 0 on success.
typedef int32_t (*Mp3Dec2OpenFn)(Mp3Dec2Params* params, uintptr_t reserved);
// Takes bytes from the start of in (in->used) and writes PCM to the start of
// out (out->used). Frames already decoded are delivered before new input is
// taken, so a call with no input drains the decoder. 0 on success.
typedef int32_t (*Mp3Dec2ConvertFn)(Mp3Dec2Params* params, Mp3Dec2Buffer* in, Mp3Dec2Buffer* out);
// Closes the decoder of params. 0 on success.
typedef int32_t (*Mp3Dec2CloseFn)(Mp3Dec2Params* params);
// Forgets all input, keeping the decoder open. 0 on success.
typedef int32_t (*Mp3Dec2ResetFn)(Mp3Dec2Params* params);

#ifdef MP3DEC2_BUILDING_LIBRARY
#define MP3DEC2_EXPORT __attribute__((visibility("default")))
int32_t MP3DEC2_EXPORT mp3dec2GetVersion(void);
int32_t MP3DEC2_EXPORT mp3dec2ScanBufferFormat(const unsigned char* buffer, uint32_t count,
                                               unsigned char* format, uint32_t reserved);
int32_t MP3DEC2_EXPORT mp3dec2BufferSize(Mp3Dec2Params* params, Mp3Dec2Buffer* in,
                                         Mp3Dec2Buffer* out, uint32_t inCount);
int32_t MP3DEC2_EXPORT mp3dec2Open(Mp3Dec2Params* params, uintptr_t reserved);
int32_t MP3DEC2_EXPORT mp3dec2Convert(Mp3Dec2Params* params, Mp3Dec2Buffer* in, Mp3Dec2Buffer* out);
int32_t MP3DEC2_EXPORT mp3dec2Close(Mp3Dec2Params* params);
int32_t MP3DEC2_EXPORT mp3dec2Reset(Mp3Dec2Params* params);
#endif

#ifdef __cplusplus
}
#endif
