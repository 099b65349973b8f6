// A bindings module of its own file; see SRLTestModules.h.

#include <iterator>
#include <memory>

#include "iPhone/Shared/ServiceRegistry/SRLBindingsModule.h"
#include "iPhone/Shared/ServiceRegistry/SRLTestModules.h"
#include "iPhone/Shared/ServiceRegistry/SRLTestSupport.h"

SRL_TEST_MODULE(First);
