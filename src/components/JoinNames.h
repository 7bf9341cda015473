#pragma once
// Names of a joining job.
#include <string>
#include <vector>

namespace vexmo {

// Whether APath names a FIFO, pipe or device: what a check reads of it is gone for the join.
bool ReadOnlyOnce(const std::string& APath);

// The output name proposed for joining AFiles: their base names (no folder, no
// extension) joined with "+", then "." and AExtension; no folder.  A name too long for a
// file system becomes "FIRST+...+LAST (N files).EXT", the two names cut when needed.
std::string ProposedOutputName(const std::vector<std::string>& AFiles, const std::string& AExtension);

// The input options of a joining task, to be followed by "-i <joiner identity>".  The joined
// input decodes and scales the files inside its reads, so its reading thread is given room
// for eight packets: with the single-input default of one, the reading and the conversion
// thread would hand over every packet in lockstep and each would wait for the other.
inline constexpr const char* JoinedInputOptions = "-f ffjoin -thread_queue_size 8";

// The input options of a joining task whose joiner copies (SetStreamCopy).  A copied packet
// is read far faster than the conversion thread can be woken for it, so the reading thread
// runs up to 64 packets ahead and the two hand over in runs rather than one at a time.
inline constexpr const char* JoinedCopyInputOptions = "-f ffjoin -thread_queue_size 64";

// The output options of a joining task whose joiner copies (SetStreamCopy): every joined
// stream, copied as it is.  Writing a copied packet costs far less than waking the muxing
// thread for it, so its queue holds 64 packets and the thread is woken for half of them.
inline constexpr const char* JoinedCopyOptions = "-map 0 -c copy -thread_queue_size 64";

} // namespace vexmo
