#include "toolkit/form.h"

#include <algorithm>
#include <unordered_map>

#include "toolkit/desktop.h"

namespace qel {

namespace {

// The forms by window handle, so that a subclassing control told a handle finds its window.
std::unordered_map<intptr_t, Form*>& windows() {
    static std::unordered_map<intptr_t, Form*> map;
    return map;
}

// What the window system puts in the size query before anyone changes it, in pixels: a
// 1920 x 1080 screen, a window maximised over it with its frame outside, and the smallest
// window that still shows its caption bar.
constexpr MinMaxInfo kSystemMinMax{{0, 0, 1936, 1096, -8, -8, 136, 39, 1940, 1100}};

CommandButton* findButton(const Container& c, bool cancelRole) {
    for (Control* child : c.children()) {
        if (auto* b = dynamic_cast<CommandButton*>(child)) {
            if (cancelRole ? b->cancel() : b->isDefault()) return b;
        } else if (auto* sub = dynamic_cast<Container*>(child)) {
            if (CommandButton* found = findButton(*sub, cancelRole)) return found;
        }
    }
    return nullptr;
}

}  // namespace

// --- Subclass ---

Subclass::~Subclass() { unhook(); }

void Subclass::setHWnd(intptr_t h) {
    Form* target = nullptr;
    if (h != 0) {
        target = Form::fromHWnd(h);
        if (!target)
            throw Error(err::kInvalidCall, "No window has the handle given to '" + name() + "'",
                        "QELDocProp.Toolkit");
    }
    unhook();
    hWnd_ = h;
    if (target) target->setHook(this);
}

void Subclass::unhook() {
    if (Form* old = Form::fromHWnd(hWnd_); old && old->hook() == this) old->setHook(nullptr);
    hWnd_ = 0;
}

void Subclass::addMessage(int32_t msg) {
    if (!wants(msg)) messages_.push_back(msg);
}

bool Subclass::wants(int32_t msg) const {
    return std::find(messages_.begin(), messages_.end(), msg) != messages_.end();
}

int32_t Subclass::deliver(int32_t msg, intptr_t wParam, intptr_t lParam) {
    int32_t result = 0;
    if (wants(msg) && onMessage) onMessage(msg, wParam, lParam, result);
    return result;
}

// --- Form ---

Form::Form(std::string name, Desktop& desktop)
    : Container(nullptr, std::move(name)), desktop_(desktop) {
    setVisible(false);
    windows()[hWnd()] = this;
}

Form::~Form() {
    if (hook_ && hook_->hWnd() == hWnd()) hook_->unhook();
    windows().erase(hWnd());
}

Form* Form::fromHWnd(intptr_t h) {
    auto it = windows().find(h);
    return it == windows().end() ? nullptr : it->second;
}

void Form::setCaption(std::string v) {
    if (caption_ == v) return;
    caption_ = std::move(v);
    notify(Prop::Caption);
}

void Form::setWindowState(WindowState s) {
    if (s != WindowState::Normal && s != WindowState::Minimized && s != WindowState::Maximized)
        throw Error::standard(err::kInvalidProperty, "QELDocProp.Toolkit");
    if (state_ == s) return;
    state_ = s;
    notify(Prop::Other);
    // The window's size on screen changes with its state.
    resized();
}

void Form::ensureLoaded() {
    if (loaded_) return;
    if (!designKept_) {
        designKept_ = true;
        designState_ = state_;
        designGeometry_ = {left(), top(), width(), height()};
    }
    // Marked loaded before the handler runs, so that the handler's own use of the form does
    // not load it again.
    loaded_ = true;
    try {
        if (onLoad) onLoad();
    } catch (...) {
        loaded_ = false;
        throw;
    }
}

void Form::show(bool modal) {
    ensureLoaded();
    setVisible(true);
    if (!modal) return;
    struct ModalFlag {
        bool& f;
        bool old;
        ~ModalFlag() { f = old; }
    } flag{modal_, modal_};
    modal_ = true;
    desktop_.showModal(*this);
}

void Form::hide() { setVisible(false); }

void Form::unload() {
    // An unload handler that unloads its own form again changes nothing.
    if (!loaded_ || unloading_) return;
    {
        struct Guard {
            bool& f;
            ~Guard() { f = false; }
        } guard{unloading_};
        unloading_ = true;
        if (onUnload) onUnload();
    }
    setVisible(false);
    loaded_ = false;
    // The subclassing ends with the window.
    if (hook_) {
        Subclass* s = hook_;
        hook_ = nullptr;
        if (s->hWnd() == hWnd()) s->unhook();
    }
    minTrack_ = {0, 0};
    // A form loaded again starts from its design, as a new window would.
    state_ = designState_;
    move(designGeometry_[0], designGeometry_[1], designGeometry_[2], designGeometry_[3]);
    notify(Prop::Other);
}

void Form::requestClose() {
    requireReachable("close");
    bool cancel = false;
    if (onQueryUnload) onQueryUnload(cancel);
    if (!cancel) unload();
}

MinMaxInfo Form::querySize() {
    MinMaxInfo info = kSystemMinMax;
    if (hook_) hook_->deliver(kWmGetMinMaxInfo, 0, reinterpret_cast<intptr_t>(&info));
    minTrack_ = {info.v[6], info.v[7]};
    return info;
}

void Form::resizeByPerson(int widthTwips, int heightTwips) {
    requireReachable("resize");
    MinMaxInfo info = querySize();
    constexpr int kTwipsPerPixel = 15;
    auto clamp = [](int twips, int32_t minPx, int32_t maxPx) {
        int64_t t = twips;
        if (maxPx > 0) t = std::min<int64_t>(t, int64_t{maxPx} * kTwipsPerPixel);
        if (minPx > 0) t = std::max<int64_t>(t, int64_t{minPx} * kTwipsPerPixel);
        return static_cast<int>(std::max<int64_t>(t, 0));
    };
    int w = clamp(widthTwips, info.v[6], info.v[8]);
    int h = clamp(heightTwips, info.v[7], info.v[9]);
    move(left(), top(), w, h);
}

void Form::resized() {
    if (loaded_ && onResize) onResize();
}

void Form::pressEscape() {
    requireReachable("press Escape in");
    if (CommandButton* b = findButton(*this, true); b && b->reachable())
        b->click();
    else if (escapeCloses_)
        requestClose();
}

void Form::pressEnter() {
    requireReachable("press Enter in");
    if (CommandButton* b = findButton(*this, false); b && b->reachable()) b->click();
}

}  // namespace qel
