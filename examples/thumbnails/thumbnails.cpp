// thumbnails: writes a picture every N seconds of a media file to PNG files, with the
// decoder component.
//
//     thumbnails [--every SECONDS] FILE PREFIX
//
// The pictures at 0, N, 2N, ... seconds (the first picture at or after each time) go to
// PREFIX001.png, PREFIX002.png, ...; N is 1 when left out.  The decoder (TDERevedor)
// decodes the file's first video stream on this thread, and its picture converter turns
// each chosen picture into a 24-bit bitmap (blue, green, red per pixel), written here as
// an uncompressed PNG file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "components/FFDecode.h"
#include "preview/Bitmap.h"

using namespace vexmo;

namespace {

uint32_t Crc32(const uint8_t* AData, size_t ASize, uint32_t ACrc = 0) {
    ACrc = ~ACrc;
    for (size_t i = 0; i < ASize; ++i) {
        ACrc ^= AData[i];
        for (int bit = 0; bit < 8; ++bit) ACrc = (ACrc >> 1) ^ (0xEDB88320u & (0u - (ACrc & 1)));
    }
    return ~ACrc;
}

void PutBigEndian(std::vector<uint8_t>& AOut, uint32_t AValue) {
    for (int shift = 24; shift >= 0; shift -= 8) AOut.push_back(static_cast<uint8_t>(AValue >> shift));
}

void PutChunk(std::vector<uint8_t>& AOut, const char* AType, const std::vector<uint8_t>& AData) {
    PutBigEndian(AOut, static_cast<uint32_t>(AData.size()));
    const size_t start = AOut.size();
    AOut.insert(AOut.end(), AType, AType + 4);
    AOut.insert(AOut.end(), AData.begin(), AData.end());
    PutBigEndian(AOut, Crc32(AOut.data() + start, AOut.size() - start));
}

// A 24-bit bitmap as an RGB PNG file.  The image data is a zlib stream of stored
// (uncompressed) blocks: simple, and any PNG reader takes it.
bool WritePng(const TBitmap& ABitmap, const std::string& APath) {
    std::vector<uint8_t> rows;  // each row: filter type 0, then red, green, blue per pixel
    for (int y = 0; y < ABitmap.Height(); ++y) {
        const uint8_t* pixel = ABitmap.ScanLine(y);
        rows.push_back(0);
        for (int x = 0; x < ABitmap.Width(); ++x, pixel += 3) rows.insert(rows.end(), {pixel[2], pixel[1], pixel[0]});
    }
    std::vector<uint8_t> zlib = {0x78, 0x01};
    uint32_t a = 1, b = 0;  // Adler-32 of the rows
    for (uint8_t byte : rows) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    for (size_t done = 0; done < rows.size() || done == 0;) {
        const size_t size = std::min<size_t>(rows.size() - done, 65535);
        zlib.push_back(done + size == rows.size() ? 1 : 0);  // the last block
        zlib.insert(zlib.end(), {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                 static_cast<uint8_t>(~size), static_cast<uint8_t>(~size >> 8)});
        zlib.insert(zlib.end(), rows.begin() + done, rows.begin() + done + size);
        done += size;
        if (size == 0) break;
    }
    PutBigEndian(zlib, (b << 16) | a);

    std::vector<uint8_t> header;
    PutBigEndian(header, static_cast<uint32_t>(ABitmap.Width()));
    PutBigEndian(header, static_cast<uint32_t>(ABitmap.Height()));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits per channel, RGB, no interlace
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", zlib);
    PutChunk(png, "IEND", {});
    std::ofstream file(APath, std::ios::binary);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(file.flush());
}

// The interval of --every in microseconds: a whole number of seconds or a fraction, from
// 1 µs to 10^9 s; 0 when the text is anything else.
int64_t IntervalMicroseconds(const char* AText) {
    char* end = nullptr;
    const double seconds = std::strtod(AText, &end);
    if (end == AText || *end != '\0' || !(seconds >= 1e-6 && seconds <= 1e9)) return 0;
    return static_cast<int64_t>(seconds * 1e6 + 0.5);
}

}  // namespace

int main(int argc, char** argv) {
    int64_t every = 1000000;  // µs
    int first = 1;            // the first argument after the options
    if (argc > 2 && std::string(argv[1]) == "--every") {
        every = IntervalMicroseconds(argv[2]);
        first = 3;
    }
    if (argc - first != 2 || every <= 0) {
        std::fprintf(stderr, "Usage: %s [--every SECONDS] FILE PREFIX (SECONDS from 0.000001 to 1e9)\n", argv[0]);
        return 2;
    }
    const std::string input = argv[first], prefix = argv[first + 1];

    //! [decode]
    TDERevedor decoder;
    if (!decoder.LoadAVLib("")) {  // "": the system's library search
        std::fprintf(stderr, "cannot load the media libraries: %s\n", decoder.LastErrMsg().c_str());
        return 1;
    }
    if (!decoder.LoadFile(input)) {
        std::fprintf(stderr, "cannot open %s: %s\n", input.c_str(), decoder.LastErrMsg().c_str());
        return 1;
    }
    if (decoder.VideoStreamCount() == 0) {
        std::fprintf(stderr, "%s has no video\n", input.c_str());
        return 1;
    }

    decoder.SetBitmapBitsPixel(24);  // the picture converter's bitmaps: blue, green, red
    TBitmap bitmap;                  // CopyToBitmap gives it the picture's size and format
    int written = 0;
    int64_t next = 0;  // µs: the time of the next thumbnail
    while (decoder.Decode(-1)) {
        const int64_t pts = decoder.FrameInfo().PTS;  // µs from the stream's start
        if (pts < next) continue;
        if (!decoder.CopyToBitmap(bitmap)) {
            std::fprintf(stderr, "cannot convert the picture at %.3fs: %s\n", pts / 1e6, decoder.LastErrMsg().c_str());
            return 1;
        }
        char name[32];
        std::snprintf(name, sizeof name, "%03d.png", ++written);
        if (!WritePng(bitmap, prefix + name)) {
            std::fprintf(stderr, "cannot write %s%s\n", prefix.c_str(), name);
            return 1;
        }
        std::printf("%s%s: %.3fs, %dx%d\n", prefix.c_str(), name, pts / 1e6, bitmap.Width(), bitmap.Height());
        next = (pts / every + 1) * every;
    }
    //! [decode]
    if (!decoder.Eof()) {
        std::fprintf(stderr, "cannot decode %s: %s\n", input.c_str(), decoder.LastErrMsg().c_str());
        return 1;
    }
    if (written == 0) {
        std::fprintf(stderr, "%s has no picture\n", input.c_str());
        return 1;
    }
    return 0;
}
