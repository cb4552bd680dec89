#pragma once

// Set by the probe program as the first thing its main does.
#define PROBE_MAIN_STARTED L"VELLUM_PROBE_MAIN_STARTED"
// Set by the probe library when it is attached: "before-main" or "after-main".
#define PROBE_LIBRARY_STATE L"VELLUM_PROBE_LIBRARY"
