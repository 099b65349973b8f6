/*
 * Defines the library's version number and version string with C linkage, unmangled.
 */
#include "Ravelin/Fleetdesk/RVFleetdeskConstants.h"

extern "C" const double FleetdeskVersionNumber = 1.0;
extern "C" const unsigned char FleetdeskVersionString[] =
    "@(#)PROGRAM:Fleetdesk  PROJECT:Ravelin-1\n";
