#pragma once
// What the program knows about itself and the machine. Values read at start-up are read once,
// before any other thread runs, and only read afterwards.
#include <QtCore/QString>

#include <cstdint>

// A monotonic millisecond count; only differences are meaningful. Any thread.
std::uint64_t GetTickCount64();

// Natural (logical) comparison: runs of digits compare as numbers, letters without regard to
// case. Negative, 0 or positive. Any thread.
int CompareNatural(const QString& iA, const QString& iB);
