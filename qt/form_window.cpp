/*
 * Shows toolkit forms as Qt dialogs and hosts a user control inside a Qt widget. Both render the
 * child controls into themselves and send what the person does back through a Binding. For a form,
 * geometry flows both ways under a guard flag, and the form decides whether a close or Escape
 * hides the window. A map keeps one window per form until that window is destroyed or forgotten.
 */
#include "qt/form_window.h"

#include <QCloseEvent>
#include <QDialog>
#include <QHash>
#include <QPointer>

#include "qt/binding.h"
#include "qt/renderer.h"

namespace qel::qt {

namespace {

// Holds the form by reference and relies on its Binding to delete the window when the form reports
// its destruction.
class FormWindow : public QDialog {
  public:
    FormWindow(Form& form, QWidget* owner)
        : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                             Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
          form_(form) {
        setObjectName(q(form.name()));
        for (Control* child : form.children()) qt::render(*child, this);
        // Uses Binding directly rather than bind(), because a window treats geometry and
        // visibility differently from a child widget. The loop below then sets the starting state.
        binding_ = new Binding(form, this, [this](Prop p) { apply(p); });
        for (Prop p : {Prop::Caption, Prop::Geometry, Prop::BackColor}) apply(p);
    }

    // The minimum tracking size comes from the form's size query, asked when it is shown.
    void updateMinimum() {
        MinMaxInfo info = form_.querySize();
        // The sizes go to Qt as they are, without px(). One positive value is enough to set the
        // minimum, while a maximum needs both values between 1 and 9999.
        if (info.v[6] > 0 || info.v[7] > 0) setMinimumSize(info.v[6], info.v[7]);
        if (info.v[8] > 0 && info.v[9] > 0 && info.v[8] < 10000 && info.v[9] < 10000)
            setMaximumSize(info.v[8], info.v[9]);
    }

  protected:
    void showEvent(QShowEvent* e) override {
        updateMinimum();
        QDialog::showEvent(e);
    }
    void resizeEvent(QResizeEvent* e) override {
        QDialog::resizeEvent(e);
        // syncing_ is set while apply() resizes the window, and such a resize must not return to
        // the form as the person's doing.
        if (syncing_) return;
        syncing_ = true;
        // While this runs, a geometry change raised by the form is not applied to the window.
        // fromWidget catches Error and std::exception, so the flag is still reset after a handler
        // raises one.
        binding_->fromWidget([&] { form_.resizeByPerson(twips(width()), twips(height())); });
        syncing_ = false;
    }
    void moveEvent(QMoveEvent* e) override {
        QDialog::moveEvent(e);
        if (syncing_) return;
        syncing_ = true;
        binding_->fromWidget(
            [&] { form_.move(twips(x()), twips(y()), form_.width(), form_.height()); });
        syncing_ = false;
    }
    void closeEvent(QCloseEvent* e) override {
        // The form decides: its close request may unload it, which hides this window.
        e->ignore();
        binding_->fromWidget([&] { form_.requestClose(); });
        if (!form_.visible()) QDialog::hide();
    }
    void reject() override {
        // QDialog::reject is not called: Escape goes to the form, and the window stays open unless
        // the form is no longer visible.
        binding_->fromWidget([&] { form_.pressEscape(); });
        if (!form_.visible()) QDialog::hide();
    }

  private:
    void apply(Prop p) {
        switch (p) {
            case Prop::Caption:
                setWindowTitle(q(form_.caption()));
                break;
            case Prop::Geometry:
                if (!syncing_) {
                    // move() and resize() can trigger moveEvent and resizeEvent at once; the flag
                    // makes both ignore the change.
                    syncing_ = true;
                    move(px(form_.left()), px(form_.top()));
                    resize(px(form_.width()), px(form_.height()));
                    syncing_ = false;
                }
                break;
            case Prop::Visible:
                // Hides and does not show: making the window appear is left to whoever obtained it
                // from windowFor.
                if (!form_.visible() && isVisible()) QDialog::hide();
                break;
            case Prop::BackColor:
                applyBack(this, form_.backColor(), QPalette::Window);
                break;
            default:
                break;
        }
    }

    Form& form_;
    Binding* binding_;
    bool syncing_ = false;
};

class HostWidget : public QWidget {
  public:
    HostWidget(UserControl& uc, QWidget* parent) : QWidget(parent), uc_(uc) {
        for (Control* child : uc.children()) qt::render(*child, this);
        // The empty function means property changes of the control do not alter this widget; size
        // flows from host to control.
        binding_ = new Binding(uc, this, [](Prop) {});
        setMinimumSize(200, 150);
    }
    QSize sizeHint() const override { return {px(uc_.width()), px(uc_.height())}; }

  protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        // The control is placed at 0, 0 because it fills the host.
        binding_->fromWidget([&] { uc_.move(0, 0, twips(width()), twips(height())); });
    }

  private:
    UserControl& uc_;
    Binding* binding_;
};

QHash<Form*, QPointer<FormWindow>>& windows() {
    static QHash<Form*, QPointer<FormWindow>> map;
    return map;
}

}  // namespace

QWidget* renderUserControl(UserControl& uc, QWidget* parent) { return new HostWidget(uc, parent); }

QDialog* windowFor(Form& form, QWidget* owner) {
    // The lookup inserts a null entry for a form not seen before. The owner matters when the
    // window is created and is ignored on later calls.
    QPointer<FormWindow>& slot = windows()[&form];
    if (!slot) {
        slot = new FormWindow(form, owner);
        // Closing must leave the window alive, so that the next windowFor call returns the same
        // one.
        slot->setAttribute(Qt::WA_DeleteOnClose, false);
        Form* key = &form;
        // Removes the entry however the window dies. The form's address serves as a key and is not
        // dereferenced, so it does not matter if the form is already gone.
        QObject::connect(slot.data(), &QObject::destroyed, [key] { windows().remove(key); });
    }
    return slot;
}

void forgetWindow(Form& form) {
    // Take the window out of the map first: deleting it removes its entry as well.
    QPointer<FormWindow> window = windows().take(&form);
    // For a form without a window this is null, and deleting null does nothing.
    delete window.data();
}

}  // namespace qel::qt
