#pragma once
// An input format of our own for tests of the custom format registry: it needs no file
// (the input text is not a path), describes one 16x16 grey raw picture stream at 25 fps
// and has no packets.  Its name is "vxgrey"; RegisterCustomInputFormat makes it known.
extern "C" {
struct AVInputFormat;
}

namespace vexmo::test {

const AVInputFormat& GreyTestFormat();

} // namespace vexmo::test
