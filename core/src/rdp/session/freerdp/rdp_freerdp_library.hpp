#pragma once

// What the RDP stack (FreeRDP) needs once per process before any session uses it.

namespace talvik::rdp {

// Registers the channel add-ins built into the library (the clipboard and the dynamic channel
// with display control), so that connecting never tries to load plug-ins from files, and keeps
// the library's logging off standard output. Safe to call from any thread, any number of times.
void prepare_freerdp_library();

}  // namespace talvik::rdp
