/*
 * Generates small intact media files and writes broken copies of them. One random generator,
 * seeded once per corpus, is passed through each damage call, so every file depends on all the
 * draws made before it. Reordering the loops, the damage kinds or the draws inside Damage
 * therefore changes what a given seed produces.
 */
#include "support/DamagedMedia.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/MediaGenerator.h"
#include "support/TempDir.h"

namespace vexmo::test {

namespace {

// Both bounds are inclusive, and ALow must not exceed AHigh.
size_t Uniform(std::mt19937& ARandom, size_t ALow, size_t AHigh) {
    return std::uniform_int_distribution<size_t>(ALow, AHigh)(ARandom);
}

// Gives the containers different codecs and stream layouts, so the damage reaches different
// parsers and decoders. Writing to Audio[0] relies on a default TMediaSpec already having an audio
// entry.
TMediaSpec SourceSpec(const std::string& AContainer) {
    TMediaSpec spec;
    spec.FrameCount = 40;
    spec.MovingTexture = true;
    if (AContainer == "mp4") {
        spec.VideoCodec = "mpeg4";
        spec.MaxBFrames = 2;
    } else if (AContainer == "mkv") {
        spec.Width = 96;
        spec.Height = 64;
        spec.Audio[0].Codec = "mp2";
        spec.Audio[0].SampleRate = 32000;
        spec.Subtitle = true;
    } else if (AContainer == "avi") {
        spec.VideoCodec = "mjpeg";
        spec.Audio[0].Codec = "pcm_s16le";
        spec.Audio[0].Channels = 1;
    } else if (AContainer == "wav") {
        spec.Video = false;
        spec.AudioSeconds = 1.5;
    } else {
        throw std::invalid_argument("no corpus source for container " + AContainer);
    }
    return spec;
}

} // namespace

const char* DamageName(TDamage ADamage) {
    switch (ADamage) {
    case TDamage::BitFlips: return "bitflips";
    case TDamage::Cut: return "cut";
    case TDamage::ZeroedBlock: return "zeroed";
    case TDamage::SwappedChunks: return "swapped";
    }
    return "?";
}

std::string Damage(std::string& ABytes, TDamage ADamage, std::mt19937& ARandom) {
    const size_t size = ABytes.size();
    // The minimum keeps the ranges below valid: at 16 bytes, size / 4 is 4, so a block length can
    // still be drawn from 1 to 4.
    if (size < 16) throw std::invalid_argument("too small a file to damage");
    std::string what;
    switch (ADamage) {
    case TDamage::BitFlips: {
        const size_t flips = Uniform(ARandom, 1, 12);
        what = "bits";
        for (size_t i = 0; i < flips; ++i) {
            // Bits are numbered through the whole file, lowest bit of each byte first: bit 4055 is
            // bit 7 of byte 506. The same bit can be drawn twice, which flips it back, though it
            // is then listed twice.
            const size_t bit = Uniform(ARandom, 0, size * 8 - 1);
            ABytes[bit / 8] = static_cast<char>(ABytes[bit / 8] ^ (1 << (bit % 8)));
            what += (i ? "," : " ") + std::to_string(bit);
        }
        break;
    }
    case TDamage::Cut: {
        // The range leaves at least one byte and removes at least one, so the result is neither
        // empty nor intact.
        const size_t keep = Uniform(ARandom, 1, size - 1);
        ABytes.resize(keep);
        what = "cut at " + std::to_string(keep);
        break;
    }
    case TDamage::ZeroedBlock: {
        const size_t length = Uniform(ARandom, 1, std::min<size_t>(size / 4, 4096));
        // The highest start is size - length, where the block ends exactly at the end of the file.
        const size_t at = Uniform(ARandom, 0, size - length);
        std::fill_n(ABytes.begin() + static_cast<std::ptrdiff_t>(at), length, '\0');
        what = "zeroed " + std::to_string(length) + " at " + std::to_string(at);
        break;
    }
    case TDamage::SwappedChunks: {
        const size_t length = Uniform(ARandom, 1, std::min<size_t>(size / 4, 2048));
        // Leaves room for two runs, and the second starts no earlier than the first one ends,
        // because swap_ranges needs ranges that do not overlap. With 16 bytes and length 4, first
        // is at most 8; a first of 8 leaves only 12 for second.
        const size_t first = Uniform(ARandom, 0, size - 2 * length);
        const size_t second = Uniform(ARandom, first + length, size - length);
        std::swap_ranges(ABytes.begin() + static_cast<std::ptrdiff_t>(first),
                         ABytes.begin() + static_cast<std::ptrdiff_t>(first + length),
                         ABytes.begin() + static_cast<std::ptrdiff_t>(second));
        what = "swapped " + std::to_string(length) + " at " + std::to_string(first) + " and " + std::to_string(second);
        break;
    }
    }
    return what;
}

std::vector<std::string> MakeCorpusSources(const std::string& AFolder, const std::vector<std::string>& AContainers) {
    std::vector<std::string> sources;
    for (const std::string& container : AContainers) {
        const std::string path = (std::filesystem::path(AFolder) / ("intact." + container)).string();
        MakeMedia(path, SourceSpec(container));
        sources.push_back(path);
    }
    return sources;
}

std::vector<TDamagedFile> MakeDamagedCorpus(const std::vector<std::string>& ASources, uint32_t ASeed, int ACopies) {
    std::vector<TDamagedFile> corpus;
    // Created outside the loops so that the copies differ from each other; reseeding per copy
    // would repeat the same damage.
    std::mt19937 random(ASeed);
    for (const std::string& source : ASources) {
        const std::string intact = ReadFile(source);
        const std::filesystem::path path(source);
        for (TDamage damage : AllDamages) {
            for (int n = 0; n < ACopies; ++n) {
                // Damage works in place, so each copy starts again from the intact bytes and
                // damage does not add up.
                std::string bytes = intact;
                TDamagedFile file;
                file.Source = source;
                file.Kind = damage;
                file.What = Damage(bytes, damage, random);
                // Only the damage, the number and the extension enter the name, as in
                // "damaged-cut-0.mp4"; the source's own name does not.
                file.Path = (path.parent_path() / ("damaged-" + std::string(DamageName(damage)) + "-" +
                                                   std::to_string(n) + path.extension().string()))
                                .string();
                // The temporary stream is destroyed at the end of this statement, which flushes
                // and closes the file before its entry joins the corpus.
                std::ofstream(file.Path, std::ios::binary | std::ios::trunc).write(bytes.data(),
                                                                                   static_cast<std::streamsize>(bytes.size()));
                corpus.push_back(std::move(file));
            }
        }
    }
    return corpus;
}

} // namespace vexmo::test
