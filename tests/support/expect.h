// Comparisons that several test folders make, and the crusher's default
// state chunk, which the core writes and every binding must hand out.
#pragma once

#include "process_context.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace testsupport {

inline void expectTransport(const mpc::TransportInfo& got, const mpc::TransportInfo& want) {
    EXPECT_EQ(got.valid, want.valid);
    EXPECT_EQ(got.playing, want.playing);
    EXPECT_EQ(got.recording, want.recording);
    EXPECT_EQ(got.cycleActive, want.cycleActive);
    EXPECT_EQ(got.tempoValid, want.tempoValid);
    EXPECT_EQ(got.ppqPosValid, want.ppqPosValid);
    EXPECT_EQ(got.tempo, want.tempo);
    EXPECT_EQ(got.ppqPos, want.ppqPos);
    EXPECT_EQ(got.barStartPos, want.barStartPos);
    EXPECT_EQ(got.cycleStartPos, want.cycleStartPos);
    EXPECT_EQ(got.cycleEndPos, want.cycleEndPos);
    EXPECT_EQ(got.samplePos, want.samplePos);
    EXPECT_EQ(got.timeSigNumerator, want.timeSigNumerator);
    EXPECT_EQ(got.timeSigDenominator, want.timeSigDenominator);
}

// The crusher's chunk right after creation: 12 bytes of header, records of
// 13, 19, 13 and 12 bytes, no extra state.
inline const std::vector<std::uint8_t>& crushDefaultChunk() {
    static const std::vector<std::uint8_t> chunk = {
        'M', 'P', 'C', 'P', 2, 0, 0, 0, 4, 0, 0, 0,            // header
        4, 'b', 'i', 't', 's',                                 // 13-byte record
        0x00, 0x00, 0x00, 0x41,                                //   8.0
        0xEF, 0xEE, 0xEE, 0x3E,                                //   7/15
        10, 'd', 'o', 'w', 'n', 's', 'a', 'm', 'p', 'l', 'e',  // 19-byte record
        0x00, 0x00, 0x00, 0x40,                                //   2.0
        0x21, 0x08, 0x82, 0x3C,                                //   1/63
        4, 't', 'o', 'n', 'e',                                 // 13-byte record
        0x00, 0x00, 0xA0, 0x42,                                //   80.0
        0xCD, 0xCC, 0x4C, 0x3F,                                //   0.8
        3, 'm', 'i', 'x',                                      // 12-byte record
        0x00, 0x00, 0xC8, 0x42,                                //   100.0
        0x00, 0x00, 0x80, 0x3F,                                //   1.0
        0, 0, 0, 0,                                            // no extra state
    };
    return chunk;
}

}  // namespace testsupport
