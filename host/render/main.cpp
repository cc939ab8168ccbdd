// crush-render: renders an audio file through a VST 2.4 plug-in. The jobs
// live in their own files: plugin_lookup (which module), plugin_settings
// (presets, states, --set), list_output (--list), render_run (one render, a
// batch); here the command line picks one.
#include "demo_signal.h"
#include "options.h"
#include "pending_file.h"
#include "plugin_settings.h"
#include "render_error.h"
#include "render_run.h"
#include "signal_stats.h"
#include "target_files.h"

#include <cstdio>
#include <new>
#include <string>

namespace render {
namespace {

// Carries out the one mode the command line selected. Failures come up as exceptions, so reaching
// the end means the job succeeded.
int run(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    switch (options.mode) {
        case Mode::Help:
            std::fputs(usageText(), stdout);
            break;
        case Mode::Version:
            std::printf("crush-render %s\n", CRUSH_RENDER_VERSION);
            break;
        case Mode::DemoSignal:
            // Comes before the write, so a target that may not be replaced is refused before the
            // signal is computed.
            checkReplaceable(options.infoFile, "demo signal file", FileKind::Audio, options.force);
            writeDemoSignal(options.infoFile);
            break;
        case Mode::Stats:
            printStats(measureFile(options.infoFile));
            break;
        case Mode::Samples:
            printSamples(options.infoFile, options.fromSeconds, options.lengthSeconds);
            break;
        case Mode::Settings:
            runSettings(options);
            break;
        case Mode::Render:
            runRender(options);
            break;
        case Mode::Batch:
            runBatch(options);
            break;
    }
    // Output is buffered, so a full disk may show up only at this flush. Without the check the
    // program would report success for lost output.
    if (std::fflush(stdout) != 0) throw RenderError("cannot write to standard output");
    return kExitOk;
}

}  // namespace
}  // namespace render

// Turns exceptions into exit statuses. A failed batch adds no message here, and a RenderError
// brings its own status. The bad_alloc handler must precede the one for std::exception, its base
// class. Both fall through to the failure status at the end.
int main(int argc, char** argv) {
    render::installCleanupHandlers();
    try {
        return render::run(argc, argv);
    } catch (const render::BatchFailed&) {
        return render::kExitFailure;
    } catch (const render::RenderError& error) {
        render::printError(error.what());
        return error.status();
    } catch (const std::bad_alloc&) {
        render::printError("out of memory");
    } catch (const std::exception& error) {
        render::printError(error.what());
    }
    return render::kExitFailure;
}
