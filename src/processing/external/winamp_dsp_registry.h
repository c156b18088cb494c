#pragma once
// The process-wide registry of the Windows-only DSP libraries in use. One library runs in at
// most one plug-in object at a time: the same path in any letter case is the same library. The
// host is set up before the first library is taken and shut down after the last one is given
// back, all under one lock, so plug-ins on any thread may take and give back at once.
//
// Such libraries cannot be loaded on Linux: taking one records its name and hands out a handle
// of ours, which is all the plug-in needs to keep its place and pass the audio through.
#include <QtCore/QString>

#include <cstdint>

// The handle of iFilename (never 0). Exception "Plugin is already in use." (translated) when
// another plug-in object holds the same library.
std::uint32_t AcquireWADSPPlugin(const QString& iFilename);
// Gives back a handle from AcquireWADSPPlugin. Exception "ReleaseWADSPPlugin: Invalid handle"
// for one that is not taken.
void ReleaseWADSPPlugin(std::uint32_t iHandle);

// What the registry holds now, and how often the host was set up so far.
int WADSPLoadedCount();
bool WADSPHostActive();
int WADSPHostStarts();
