#pragma once
// Damaged copies of generated media, for tests and stress runs that feed broken files to
// the programs.  Every damage is drawn from a seeded generator, so a failing file can be
// made again from its seed and name alone.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vexmo::test {

enum class TDamage {
    BitFlips,       // a few single bits flipped anywhere
    Cut,            // the file ends at a random place
    ZeroedBlock,    // a run of bytes set to zero
    SwappedChunks,  // two equal-sized runs of bytes exchanged
};
constexpr TDamage AllDamages[] = {TDamage::BitFlips, TDamage::Cut, TDamage::ZeroedBlock, TDamage::SwappedChunks};

const char* DamageName(TDamage ADamage);

// Damages ABytes in place; returns what was done ("bits 17,4055", "cut at 812", ...).
std::string Damage(std::string& ABytes, TDamage ADamage, std::mt19937& ARandom);

struct TDamagedFile {
    std::string Path;
    std::string Source;  // the intact file it was made from
    TDamage Kind;
    std::string What;    // the damage done, as Damage describes it
};

// The intact sources of a corpus: "intact.<container>" in AFolder for each container of
// AContainers ("mp4", "mkv", "avi", "wav"), each with pictures and sound except the wave
// file.  One folder per container: the damaged copies are named by extension.
std::vector<std::string> MakeCorpusSources(const std::string& AFolder, const std::vector<std::string>& AContainers);

// ACopies damaged copies of every source for every kind of damage, written next to it as
// "damaged-<damage>-<n>.<ext>".  The same seed gives the same files.
std::vector<TDamagedFile> MakeDamagedCorpus(const std::vector<std::string>& ASources, uint32_t ASeed, int ACopies);

} // namespace vexmo::test
