#include "app/qt/shell.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <iostream>

#include "app/qt/Unit1.h"
#include "platform/platform.h"

namespace app {

namespace {

// Puts the box's outer frame, title bar included, in the middle of the primary screen.
void centreOnScreen(QWidget& box) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    box.winId();  // the native window, so that the frame around the box is known
    const QSize outer = box.frameGeometry().size();
    const QRect area = screen->geometry();
    box.move(area.x() + (area.width() - outer.width()) / 2,
             area.y() + (area.height() - outer.height()) / 2);
}

}  // namespace

void showClosingMessage(const std::string& text) {
    QDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(QString::fromStdString(applicationTitle()));
    dialog.setModal(true);
    auto* label = new QLabel(QString::fromStdString(text), &dialog);
    label->setObjectName("message");
    label->setWordWrap(true);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        label->setMaximumWidth(screen->size().width() / 2);
    auto* button = new QPushButton("&Ok", &dialog);
    button->setObjectName("ok");
    button->setDefault(true);
    // Esc rejects the dialog and Enter presses the default button: either closes it.
    QObject::connect(button, &QPushButton::clicked, &dialog, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(button);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addLayout(buttons);
    dialog.adjustSize();
    centreOnScreen(dialog);
    dialog.exec();
}

void showErrorBox(const std::string& message) {
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(applicationTitle()),
                    QString::fromStdString(errorBoxText(message)), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

int runProgram(QApplication& application, std::shared_ptr<const binding::ClientApi> api) {
    // SIGINT, SIGTERM, SIGHUP: the program ends as when its window is closed; a run under way
    // stops after its current product.
    platform::watchTerminationRequests([] {
        if (QCoreApplication* instance = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                instance, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    std::unique_ptr<TForm1> form;
    try {
        form = std::make_unique<TForm1>(std::move(api));
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
        QMessageBox box(QMessageBox::Critical, "Application Error", error.what(), QMessageBox::Ok);
        box.exec();
        return 1;
    }
    // Closing the window ends the program: from then on its end is bounded, the run's stop,
    // the last commit and the detach included, so a server that no longer answers cannot
    // keep a program with no window alive.
    QObject::connect(&application, &QGuiApplication::lastWindowClosed,
                     [] { platform::endWithinGrace(); });
    form->show();
    const int code = application.exec();
    platform::endWithinGrace();  // however the message loop was left
    // A run under way (the window closed or a request to end came during it) stops after its
    // current product; then the components go with the window: tables, transaction,
    // connection.
    const int runCode = form->endRun();
    form.reset();
    return code != 0 ? code : runCode;
}

}  // namespace app
