#pragma once
// GS1 element strings: application identifiers (AIs) each followed by its data. Scanners report them run
// together, a variable-length field ended by the group separator (GS, 0x1D) unless it is the last; the
// barcode encoder wants every AI in brackets instead ("[01]09501101530008[10]ABC").
#include <optional>
#include <string>
#include <string_view>

inline constexpr char GS1GroupSeparator = '\x1d';

// The bracketed form of an element string; nothing when it does not split into AIs and their data (an AI
// of unknown length, a fixed-length field cut short, an empty field). The data itself is not checked.
std::optional<std::string> bracketedGS1ElementString(std::string_view elementString);
