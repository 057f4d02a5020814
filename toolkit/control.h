#pragma once
// The base of every control: a name, a place in its container, geometry in twips, enabled and
// visible state, focus, and observers that a renderer uses to stay in step.
//
// Two kinds of entry point are kept apart. Setters (setText, setEnabled, ...) are what code does:
// they change state and notify observers but raise no events. The person-side calls (click(),
// type(), toggle(), ...) are what a person does: they refuse a control that a person could not
// reach (disabled or invisible, or a locked text box) and raise the control's event.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/error.h"

namespace qel {

class Container;
class Form;

// Colours in the toolkit's encoding: 0x00BBGGRR, or 0x800000nn for system colour nn.
using Color = uint32_t;
namespace color {
inline constexpr Color kScrollBars = 0x80000000;   // system colour 0
inline constexpr Color kMenu = 0x80000004;         // system colour 4
inline constexpr Color kWindow = 0x80000005;       // system colour 5
inline constexpr Color kWindowText = 0x80000008;   // system colour 8
inline constexpr Color kCaptionText = 0x80000009;  // system colour 9
inline constexpr Color kButtonFace = 0x8000000F;   // system colour 15
inline constexpr Color kWhite = 0x00FFFFFF;
constexpr bool isSystem(Color c) { return (c & 0xFF000000u) == 0x80000000u; }
constexpr int systemIndex(Color c) { return static_cast<int>(c & 0xFFu); }
constexpr Color rgb(int r, int g, int b) {
    return static_cast<Color>(r) | (static_cast<Color>(g) << 8) | (static_cast<Color>(b) << 16);
}
}  // namespace color

// The key codes that keyDown handlers get: the character code for a printable key.
namespace key {
inline constexpr int kBack = 8;
inline constexpr int kTab = 9;
inline constexpr int kReturn = 13;
inline constexpr int kEscape = 27;
inline constexpr int kSpace = 32;
inline constexpr int kDelete = 46;
}  // namespace key

struct Font {
    std::string name = "MS Sans Serif";
    double size = 8.25;
    bool bold = false;
    int charset = 0;  // 0 Western, 238 Central European
    friend bool operator==(const Font&, const Font&) = default;
};

// What changed, for observers.
enum class Prop {
    Text,
    Caption,
    Locked,
    BackColor,
    Enabled,
    Visible,
    Geometry,
    Font,
    ToolTip,
    Picture,
    Value,
    Focus,
    Items,      // items added, removed or changed
    Selection,  // selected item changed
    Columns,
    Other,
    Destroyed,  // the control is going away: observers drop it and touch nothing of it
};

class Control {
  public:
    using Observer = std::function<void(Control&, Prop)>;

    Control(Container* parent, std::string name);
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    virtual ~Control();

    const std::string& name() const { return name_; }
    Container* parent() const { return parent_; }
    // The form (or user control) at the top of the container chain.
    Container* topContainer();
    const Container* topContainer() const;

    bool enabled() const { return enabled_; }
    void setEnabled(bool v);
    bool visible() const { return visible_; }
    void setVisible(bool v);
    // True when a person could reach the control: it and every container above it are
    // enabled and visible.
    bool reachable() const;

    int left() const { return left_; }
    int top() const { return top_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Moves and sizes in one step. A negative width or height is refused with Error 380 and
    // changes nothing.
    void move(int left, int top, int width, int height);
    void setLeft(int v) { move(v, top_, width_, height_); }
    void setTop(int v) { move(left_, v, width_, height_); }
    void setWidth(int v) { move(left_, top_, v, height_); }
    void setHeight(int v) { move(left_, top_, width_, v); }

    bool tabStop() const { return tabStop_; }
    void setTabStop(bool v);
    int tabIndex() const { return tabIndex_; }
    void setTabIndex(int v) { tabIndex_ = v; }
    const std::string& toolTipText() const { return toolTip_; }
    void setToolTipText(std::string v);

    // Moves the input focus of the top form to this control.
    void setFocus();
    bool hasFocus() const;

    int subscribe(Observer o);
    void unsubscribe(int id);

    // A short kind name, for renderers and messages ("TextBox", "ListView", ...).
    virtual const char* kind() const = 0;

  protected:
    void notify(Prop p);
    // Called after a move that changed the width or height.
    virtual void resized() {}
    // Raises a clear error when a person could not act on this control now.
    void requireReachable(const char* action) const;

  private:
    friend class Container;
    std::string name_;
    Container* parent_;
    bool enabled_ = true;
    bool visible_ = true;
    bool tabStop_ = true;
    int tabIndex_ = 0;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    std::string toolTip_;
    std::vector<std::pair<int, Observer>> observers_;
    int nextObserver_ = 1;
};

// A control that holds others: frames, picture boxes, forms, the user control.
class Container : public Control {
  public:
    using Control::Control;
    const std::vector<Control*>& children() const { return children_; }
    // Finds a direct or nested child by name; nullptr when absent.
    Control* find(const std::string& name) const;

    // The control that has the input focus among everything inside this container's top.
    Control* focused() const { return focused_; }

    // Background colour of the container (forms use it for read-only looks).
    Color backColor() const { return backColor_; }
    void setBackColor(Color c);

  private:
    friend class Control;
    std::vector<Control*> children_;
    Control* focused_ = nullptr;
    Color backColor_ = color::kButtonFace;
};

class Frame : public Container {
  public:
    using Container::Container;
    const char* kind() const override { return "Frame"; }
    const std::string& caption() const { return caption_; }
    void setCaption(std::string v);
    // Raised after the frame's size changed.
    std::function<void()> onResize;

  protected:
    void resized() override;

  private:
    std::string caption_;
};

class PictureBox : public Container {
  public:
    using Container::Container;
    const char* kind() const override { return "PictureBox"; }
    // Docking along an edge of the form: 0 none, 2 bottom.
    int align() const { return align_; }
    void setAlign(int v) { align_ = v; }

  private:
    int align_ = 0;
};

class Label : public Control {
  public:
    using Control::Control;
    const char* kind() const override { return "Label"; }
    const std::string& caption() const { return caption_; }
    void setCaption(std::string v);
    const Font& font() const { return font_; }
    void setFont(Font f);

  private:
    std::string caption_;
    Font font_;
};

// Text box and rich text box (used for plain text only).
class TextBox : public Control {
  public:
    TextBox(Container* parent, std::string name, bool rich = false);
    const char* kind() const override { return rich_ ? "RichTextBox" : "TextBox"; }
    bool rich() const { return rich_; }

    const std::string& text() const { return text_; }
    void setText(std::string v);
    bool locked() const { return locked_; }
    void setLocked(bool v);
    Color backColor() const { return backColor_; }
    void setBackColor(Color c);
    const Font& font() const { return font_; }
    void setFont(Font f);
    bool multiLine() const { return multiLine_; }
    void setMultiLine(bool v) { multiLine_ = v; }
    // Shown in place of every character typed (a password box); 0 shows the text.
    char passwordChar() const { return passwordChar_; }
    void setPasswordChar(char c) { passwordChar_ = c; }

    // A person selects all the text and types `text` over it. Refused when the box is locked,
    // disabled or out of reach.
    void type(const std::string& text);
    // Raised when a person changes the text.
    std::function<void()> onChange;

  private:
    bool rich_;
    std::string text_;
    bool locked_ = false;
    Color backColor_ = color::kWindow;
    Font font_;
    bool multiLine_ = false;
    char passwordChar_ = 0;
};

class CommandButton : public Control {
  public:
    using Control::Control;
    const char* kind() const override { return "CommandButton"; }
    const std::string& caption() const { return caption_; }
    void setCaption(std::string v);
    // Name of the picture shown instead of a caption ("new", "delete", "open", "browse").
    const std::string& picture() const { return picture_; }
    void setPicture(std::string v);
    // The dialog's Cancel (Escape) and Default (Enter) roles.
    bool cancel() const { return cancel_; }
    void setCancel(bool v) { cancel_ = v; }
    bool isDefault() const { return default_; }
    void setDefault(bool v) { default_ = v; }

    // The pressed state: True while the Click event runs.
    bool value() const { return value_; }
    // Code's click: setting True raises Click whatever the state; False only clears the state.
    void setValue(bool v);

    // A person clicks the button.
    void click();
    std::function<void()> onClick;

  private:
    void raiseClick();
    std::string caption_;
    std::string picture_;
    bool cancel_ = false;
    bool default_ = false;
    bool value_ = false;
};

class CheckBox : public Control {
  public:
    using Control::Control;
    const char* kind() const override { return "CheckBox"; }
    const std::string& caption() const { return caption_; }
    void setCaption(std::string v);
    // 0 clear, 1 ticked.
    int16_t value() const { return value_; }
    // Code sets the state; values other than 0, 1 and 2 are refused with Error 380.
    void setValue(int32_t v);
    // A person clicks the box: 0 becomes 1, anything else 0.
    void toggle();
    std::function<void()> onClick;

  private:
    std::string caption_;
    int16_t value_ = 0;
};

// A numeric edit box holding a floating-point value.
class NumericBox : public Control {
  public:
    using Control::Control;
    const char* kind() const override { return "NumericBox"; }
    double value() const { return value_; }
    void setValue(double v);
    // A person types a number; text that is no number is refused with Error 13.
    void type(const std::string& text);

  private:
    double value_ = 0;
};

class StatusBar : public Control {
  public:
    struct Panel {
        int style = 0;  // 0 text, 1 caps, 2 num, 5 time, 6 date
        std::string text;
    };
    using Control::Control;
    const char* kind() const override { return "StatusBar"; }
    std::vector<Panel>& panels() { return panels_; }
    const std::vector<Panel>& panels() const { return panels_; }

  private:
    std::vector<Panel> panels_;
};

}  // namespace qel
