// The effect this plug-in library makes.
#include "quarn_crush.h"
#include "vst_binding.h"

mpc::Plugin* mpc::createPlugin() { return new quarn::QUARNCrush(); }
