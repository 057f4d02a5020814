/*
 * Keeps the state of the controls and tells observers about changes. Controls form a tree through
 * raw pointers: each one enters its parent's list when built and leaves it when destroyed, while
 * focus is kept once, in the container at the top. Many setters return early when the value is
 * unchanged, so an observer that writes the same value back starts no loop there. Person-side
 * calls first check reachability, then go through the same setters before running the control's
 * handler, if it has one.
 */
#include "toolkit/control.h"

#include <algorithm>

#include "toolkit/regional.h"
#include "toolkit/variant.h"

namespace qel {

// The parent gets a plain pointer and does not own the control. Children stay in construction
// order, which is the order find() searches.
Control::Control(Container* parent, std::string name) : name_(std::move(name)), parent_(parent) {
    if (parent_) parent_->children_.push_back(this);
}

// Uses parent_, so a control must be destroyed before its container.
Control::~Control() {
    notify(Prop::Destroyed);
    if (parent_) {
        auto& c = parent_->children_;
        c.erase(std::remove(c.begin(), c.end(), this), c.end());
    }
    // For a control without a parent the walk ends at this object, whose Container part is already
    // gone, so the cast gives null and the focus step is skipped.
    Container* t = topContainer();
    if (t && t->focused_ == this) t->focused_ = nullptr;
}

Container* Control::topContainer() {
    Control* c = this;
    while (c->parent_) c = c->parent_;
    // Null when the topmost control is not a container, such as a lone label; callers must check.
    return dynamic_cast<Container*>(c);
}

const Container* Control::topContainer() const {
    return const_cast<Control*>(this)->topContainer();
}

void Control::setEnabled(bool v) {
    if (enabled_ == v) return;
    enabled_ = v;
    notify(Prop::Enabled);
}

void Control::setVisible(bool v) {
    if (visible_ == v) return;
    visible_ = v;
    notify(Prop::Visible);
}

bool Control::reachable() const {
    for (const Control* c = this; c; c = c->parent_)
        if (!c->enabled_ || !c->visible_) return false;
    return true;
}

void Control::move(int left, int top, int width, int height) {
    // Checked before any field changes, so a refused move leaves the old geometry whole.
    if (width < 0 || height < 0) throw Error::standard(err::kInvalidProperty);
    bool sized = width != width_ || height != height_;
    if (left == left_ && top == top_ && !sized) return;
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    notify(Prop::Geometry);
    // Runs after observers have heard of the new geometry, and only for a new size: moving a 100 x
    // 50 control from left 0 to 10 notifies but does not call resized().
    if (sized) resized();
}

void Control::setTabStop(bool v) {
    tabStop_ = v;
    notify(Prop::Other);
}

void Control::setToolTipText(std::string v) {
    if (toolTip_ == v) return;
    toolTip_ = std::move(v);
    notify(Prop::ToolTip);
}

void Control::setFocus() {
    Container* t = topContainer();
    if (!t) return;
    Control* old = t->focused_;
    t->focused_ = this;
    // focused_ has already moved, so the old holder's observers see hasFocus() as false. Focusing
    // the holder again notifies it once.
    if (old && old != this) old->notify(Prop::Focus);
    notify(Prop::Focus);
}

bool Control::hasFocus() const {
    const Container* t = topContainer();
    return t && t->focused_ == this;
}

int Control::subscribe(Observer o) {
    int id = nextObserver_++;
    observers_.emplace_back(id, std::move(o));
    return id;
}

void Control::unsubscribe(int id) {
    std::erase_if(observers_, [id](const auto& p) { return p.first == id; });
}

void Control::notify(Prop p) {
    for (size_t i = 0; i < observers_.size(); ++i) observers_[i].second(*this, p);
}

void Control::requireReachable(const char* action) const {
    if (!reachable())
        throw Error(err::kInvalidCall,
                    std::string("A person cannot ") + action + " '" + name_ +
                        "': it is disabled or not visible",
                    "QELDocProp.Toolkit");
}

// Depth first: a container's whole subtree is searched before its next sibling, and the first
// match wins when names repeat.
Control* Container::find(const std::string& name) const {
    for (Control* c : children_) {
        if (c->name() == name) return c;
        if (auto* sub = dynamic_cast<Container*>(c))
            if (Control* f = sub->find(name)) return f;
    }
    return nullptr;
}

void Container::setBackColor(Color c) {
    if (backColor_ == c) return;
    backColor_ = c;
    notify(Prop::BackColor);
}

void Frame::setCaption(std::string v) {
    caption_ = std::move(v);
    notify(Prop::Caption);
}

void Frame::resized() {
    if (onResize) onResize();
}

void Label::setCaption(std::string v) {
    if (caption_ == v) return;
    caption_ = std::move(v);
    notify(Prop::Caption);
}

void Label::setFont(Font f) {
    font_ = std::move(f);
    notify(Prop::Font);
}

TextBox::TextBox(Container* parent, std::string name, bool rich)
    : Control(parent, std::move(name)), rich_(rich) {}

void TextBox::setText(std::string v) {
    if (text_ == v) return;
    text_ = std::move(v);
    notify(Prop::Text);
}

void TextBox::setLocked(bool v) {
    if (locked_ == v) return;
    locked_ = v;
    notify(Prop::Locked);
}

void TextBox::setBackColor(Color c) {
    if (backColor_ == c) return;
    backColor_ = c;
    notify(Prop::BackColor);
}

void TextBox::setFont(Font f) {
    font_ = std::move(f);
    notify(Prop::Font);
}

void TextBox::type(const std::string& text) {
    requireReachable("type into");
    if (locked_)
        throw Error(err::kInvalidCall, "A person cannot type into '" + name() + "': it is locked",
                    "QELDocProp.Toolkit");
    // Focus moves first, then the text, so onChange sees both in place. It runs even when the same
    // text is typed, though setText() then notifies nobody.
    setFocus();
    setText(text);
    if (onChange) onChange();
}

void CommandButton::setCaption(std::string v) {
    caption_ = std::move(v);
    notify(Prop::Caption);
}

void CommandButton::setPicture(std::string v) {
    picture_ = std::move(v);
    notify(Prop::Picture);
}

void CommandButton::raiseClick() {
    value_ = true;
    // Clears the pressed state on leaving, even when onClick throws.
    struct Reset {
        bool& v;
        ~Reset() { v = false; }
    } reset{value_};
    if (onClick) onClick();
}

void CommandButton::setValue(bool v) {
    if (v)
        raiseClick();
    else
        value_ = false;
}

void CommandButton::click() {
    requireReachable("click");
    raiseClick();
}

void CheckBox::setCaption(std::string v) {
    caption_ = std::move(v);
    notify(Prop::Caption);
}

void CheckBox::setValue(int32_t v) {
    // Tested before narrowing to 16 bits; otherwise 65536 would turn into 0 and pass.
    if (v < 0 || v > 2) throw Error::standard(err::kInvalidProperty);
    if (value_ == v) return;
    value_ = static_cast<int16_t>(v);
    notify(Prop::Value);
}

void CheckBox::toggle() {
    requireReachable("tick");
    // State 2 goes to 0, not 1. The new state is set before onClick reads it.
    setValue(value_ == 0 ? 1 : 0);
    if (onClick) onClick();
}

void NumericBox::setValue(double v) {
    if (value_ == v) return;
    value_ = v;
    notify(Prop::Value);
}

void NumericBox::type(const std::string& text) {
    requireReachable("type into");
    // Parsed with fixed United States settings, and a failed parse throws before value_ is
    // touched.
    auto v = RegionalSettings::unitedStates().parseNumber(text);
    if (!v) throw Error::standard(err::kTypeMismatch);
    setValue(*v);
}

}  // namespace qel
