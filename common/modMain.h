#pragma once
// Shared routines of the component: the error reporter, the number formatter, and the three
// ways a procedure treats an error (trap and report, ignore and go on, pass on to the caller).
#include <exception>
#include <functional>
#include <new>
#include <string>

#include "common/runtime.h"
#include "toolkit/variant.h"

namespace qel {

// Shows the current error in a message box naming where it was caught, then clears it.
// Does nothing while no error is current.
void ShowError(Runtime& rt, const std::string& Origin);

// A number as text with a point as the decimal separator, whatever the regional settings.
// Text that is no number comes back unchanged; an overflow of the currency range is raised.
std::string NumberToText(const Runtime& rt, const Variant& Value);

// Turns whatever escaped a step into the component's error record. Errors of the toolkit and
// the library keep all their fields; anything else becomes a clear error of its own.
Error toError(std::exception_ptr e);

// A trapped handler: runs the body; on an error makes it current, puts the normal mouse
// pointer back when asked to, reports it under `origin` and returns false.
template <typename Body>
bool Trapped(Runtime& rt, const std::string& origin, Body&& body, bool restorePointer = false) {
    try {
        body();
        return true;
    } catch (const ScriptFailure&) {
        throw;  // a test's script went wrong: never swallow it
    } catch (...) {
        rt.Err().set(toError(std::current_exception()));
        if (restorePointer) rt.desktop().setMousePointer(MousePointer::Default);
        ShowError(rt, origin);
        return false;
    }
}

// A step whose errors are ignored: a failure skips it and the caller goes on with the next.
template <typename Step>
bool Ignoring(Step&& step) {
    try {
        step();
        return true;
    } catch (const ScriptFailure&) {
        throw;
    } catch (...) {
        return false;
    }
}

// A step that must not leave the window half changed when it fails: on an error, `restore` puts
// back what the person saw (an error of its own is dropped) and the step's error travels on.
// Gives what the step gives.
template <typename Restore, typename Step>
decltype(auto) RestoreOnError(Restore&& restore, Step&& step) {
    try {
        return step();
    } catch (...) {
        Ignoring(restore);
        throw;
    }
}

// A handler that ends quietly on any error (file import and export, the new-template button).
template <typename Body>
bool Quietly(Body&& body) {
    return Ignoring(std::forward<Body>(body));
}

}  // namespace qel
