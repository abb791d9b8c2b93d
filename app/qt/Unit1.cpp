#include "app/qt/Unit1.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>

#include "app/qt/shell.h"
#include "app/window_description.h"
#include "ui_Unit1.h"

namespace {

constexpr int kOuterWidth = 544;
constexpr int kOuterHeight = 375;

}  // namespace

// On X11 the window manager puts its frame around the window only after the window is
// shown, and says how thick it is in the window's _NET_FRAME_EXTENTS property (left, right,
// top, bottom). This watch reads that property when it arrives, so that the window's outer
// size and centring can count the frame. Other platforms know the frame at the first show,
// or have none.
class TForm1::FrameWatch : public QAbstractNativeEventFilter {
  public:
    explicit FrameWatch(TForm1& form) : form_(form) {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 == nullptr) return;
        connection_ = x11->connection();
        const char name[] = "_NET_FRAME_EXTENTS";
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr);
        if (reply == nullptr) return;
        frameExtents_ = reply->atom;
        std::free(reply);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~FrameWatch() override {
        if (frameExtents_ != XCB_ATOM_NONE)
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }
    FrameWatch(const FrameWatch&) = delete;
    FrameWatch& operator=(const FrameWatch&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
        if (property->atom != frameExtents_ || property->window != form_.winId()) return false;
        if (const auto frame = readFrame(property->window))
            // Not from inside the event filter: the window may be resized and moved there.
            QMetaObject::invokeMethod(
                &form_, [form = &form_, margins = *frame] { form->frameKnown(margins); },
                Qt::QueuedConnection);
        return false;
    }

  private:
    std::optional<QMargins> readFrame(xcb_window_t window) const {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, frameExtents_, XCB_ATOM_CARDINAL, 0, 4),
            nullptr);
        if (reply == nullptr) return std::nullopt;
        std::optional<QMargins> frame;
        if (reply->format == 32 && xcb_get_property_value_length(reply) == 16) {
            const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            // The property counts device pixels; the window is placed in logical ones.
            const qreal ratio = form_.devicePixelRatioF();
            const auto logical = [ratio](std::uint32_t value) {
                return qRound(static_cast<qreal>(value) / ratio);
            };
            frame = QMargins(logical(values[0]), logical(values[2]), logical(values[1]),
                             logical(values[3]));
        }
        std::free(reply);
        return frame;
    }

    TForm1& form_;
    xcb_connection_t* connection_ = nullptr;
    xcb_atom_t frameExtents_ = XCB_ATOM_NONE;
};

TForm1::TForm1(std::shared_ptr<const binding::ClientApi> api, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()) {
    ui_->setupUi(this);
    components_ = binding::Components::create(app::componentDescription(), std::move(api));
    rebuild_ = std::make_unique<rebuild::StockRebuild>(*components_);
    surroundings_ = rebuild::Surroundings::fromSystem();
    surroundings_.showMessage = [](const std::string& text) { app::showClosingMessage(text); };
    runs_ = std::make_unique<app::RunController>(*rebuild_,
                                                 static_cast<app::RunController::Shell&>(*this));
    connect(ui_->Button1, &QPushButton::clicked, this, [this] { dispatchClick(); });
}

TForm1::~TForm1() { runs_.reset(); }

QPushButton* TForm1::button() const { return ui_->Button1; }

QLabel* TForm1::statusLine() const { return ui_->Label1; }

QProgressBar* TForm1::progressBar() const { return ui_->ProgressBar1; }

void TForm1::Button1Click() {
    // "Ok" is off while the run works, as a press then would change nothing.
    if (runs_->start(surroundings_)) ui_->Button1->setEnabled(false);
}

void TForm1::dispatchClick() {
    try {
        Button1Click();
    } catch (const std::exception& error) {
        app::showErrorBox(error.what());
    }
}

void TForm1::runChanged() {
    QMetaObject::invokeMethod(
        this, [this] { showRun(); }, Qt::QueuedConnection);
}

void TForm1::showRun() {
    const app::RunState state = runs_->take();
    ui_->Label1->setText(QString::fromStdString(state.statusText));
    ui_->Label1->setVisible(!state.statusText.empty());
    if (state.running) {
        // Empty while the products are being counted.
        const auto scale = [](std::int64_t count) {
            return static_cast<int>(std::min<std::int64_t>(count, INT32_MAX));
        };
        ui_->ProgressBar1->setRange(0, std::max(1, scale(state.total)));
        ui_->ProgressBar1->setValue(std::max(0, std::min(scale(state.done), scale(state.total))));
    }
    ui_->ProgressBar1->setVisible(state.running);
    if (!state.ended) return;
    // At rest again: the window as before the press.
    ui_->Button1->setEnabled(true);
    ui_->Button1->setFocus();
    // The boxes of a run's end, as the click handler showed them when the run was in it.
    if (*state.ended == app::RunEnd::Finished) surroundings_.showMessage(state.endText);
    if (*state.ended == app::RunEnd::Failed) app::showErrorBox(state.endText);
    emit runEnded();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The window goes at once; the run ends after the product under way, and the program
    // waits for that before it ends (endRun).
    runs_->requestStop();
    QWidget::closeEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (centred_) return;
    centred_ = true;
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    placeOnScreen(frame);
    // Where no frame is known yet, place the window again when the window manager has put
    // one around it: once.
    if (frame.isNull()) frameWatch_ = std::make_unique<FrameWatch>(*this);
}

void TForm1::frameKnown(const QMargins& frame) {
    if (!frameWatch_) return;
    frameWatch_.reset();
    placeOnScreen(frame);
}

void TForm1::placeOnScreen(const QMargins& frame) {
    // The window's size is its outer size, frame included, as the user sees it, and the
    // frame's top left corner is what is centred.
    const int width = kOuterWidth - frame.left() - frame.right();
    const int height = kOuterHeight - frame.top() - frame.bottom();
    QPoint corner(0, 0);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // The primary screen need not start at the desktop's origin (a second monitor to its
        // left or above it).
        const QRect area = screen->geometry();
        corner = area.topLeft() + QPoint(std::max(0, (area.width() - kOuterWidth) / 2),
                                         std::max(0, (area.height() - kOuterHeight) / 2));
    }
    setGeometry(corner.x() + frame.left(), corner.y() + frame.top(), width, height);
}
