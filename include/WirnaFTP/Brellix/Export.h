// Symbol visibility of the host core-types library (libBrellix.so).
// Everything marked BRELLIX_API is exported from libBrellix.so and imported by its users.
#pragma once

#if defined(BRELLIX_BUILDING)
#define BRELLIX_API __attribute__((visibility("default")))
#else
#define BRELLIX_API
#endif
