// The main window: the caption, the "Ok" button that starts the stock rebuild, the line that
// shows how far a run is, and the stock database components it owns for the whole run of the
// program. A run works on the run controller's thread; the window stays live meanwhile.
#pragma once

#include <QMargins>
#include <QWidget>
#include <memory>

#include "app/run_controller.h"
#include "binding/components.h"
#include "rebuild/stock_rebuild.h"

namespace Ui {
class TForm1;
}
class QLabel;
class QProgressBar;
class QPushButton;

class TForm1 : public QWidget, private app::RunController::Shell {
    Q_OBJECT

  public:
    // Creates the window and its components, closed; loads the client library unless
    // `api` is given. Throws binding::Error when the library cannot be loaded.
    explicit TForm1(std::shared_ptr<const binding::ClientApi> api = nullptr,
                    QWidget* parent = nullptr);
    ~TForm1() override;

    QPushButton* button() const;
    // The line under the button: how far the run is, or which product it waits for; after a
    // run, what it did. Hidden before the first run.
    QLabel* statusLine() const;
    // Under that line during a run: how many products are done of the total.
    QProgressBar* progressBar() const;
    // The components belong to the window's thread only while no run is under way.
    const binding::Components& components() const { return *components_; }
    // The clock, folder and message box the rebuild uses; tests may replace parts.
    rebuild::Surroundings& surroundings() { return surroundings_; }

    // The click handler: starts a stock rebuild pass, unless one is under way.
    void Button1Click();
    bool runUnderWay() const { return runs_->running(); }
    // When the program ends: stops a run under way after its current product and waits for
    // it, ending the program on the spot if it has not stopped within the grace. Returns the
    // exit code the run leaves (see app::RunController::finish).
    int endRun() { return runs_->finishWithin(app::RunController::kEndGrace); }

  signals:
    // A run has ended and the box that tells its end, if any, has been closed.
    void runEnded();

  protected:
    void showEvent(QShowEvent* event) override;
    // Closing the window during a run stops the run after its current product.
    void closeEvent(QCloseEvent* event) override;

  private:
    // The run controller's thread: something new to show, shown on the window's thread.
    void runChanged() override;
    void showRun();

    // Runs the click handler; an error that escapes it goes to the error box.
    void dispatchClick();
    // Gives the window its outer size and centres it, with a frame of the given thickness.
    void placeOnScreen(const QMargins& frame);
    // Places the window again once the window manager has put its frame around it.
    void frameKnown(const QMargins& frame);

    class FrameWatch;

    std::unique_ptr<Ui::TForm1> ui_;
    std::unique_ptr<binding::Components> components_;
    std::unique_ptr<rebuild::StockRebuild> rebuild_;
    rebuild::Surroundings surroundings_;
    bool centred_ = false;
    std::unique_ptr<FrameWatch> frameWatch_;
    // Goes first: a run under way ends before the components go.
    std::unique_ptr<app::RunController> runs_;
};
