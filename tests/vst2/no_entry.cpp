// A shared library that loads but is no VST 2.4 plug-in: no VSTPluginMain.
extern "C" __attribute__((visibility("default"))) int vst2TestMarker() { return 7; }
