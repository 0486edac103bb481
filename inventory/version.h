// The release both programs carry: the agent's "-version" and evidence
// files, korvanel-report's "-version" and its CBOM's tool entry.
#pragma once

namespace inventory {

inline constexpr char kReleaseVersion[] = "0.1.0";

}  // namespace inventory
