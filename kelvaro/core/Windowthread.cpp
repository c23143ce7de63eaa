/*
 * Functions reach the window thread by being posted to the application object, which lives there;
 * with no application object, a function that would have to be posted is dropped without running.
 */
#include "Windowthread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

bool onWindowThread() {
    QCoreApplication *app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void runOnWindowThread(std::function<void()> fn) {
    QCoreApplication *app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void runOnWindowThreadAndWait(std::function<void()> fn) {
    // A blocking queued call to the caller's own thread would deadlock, so fn runs in place here.
    if (onWindowThread()) {
        fn();
        return;
    }
    QCoreApplication *app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::BlockingQueuedConnection);
}
