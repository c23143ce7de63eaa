// A message presenter for tests: records every box and answers with a set
// button. Every box is also built as the application shows it and laid out
// on the test screen: a text that it would not show whole fails the test.
#ifndef KELVARO_TESTS_FAKEMESSAGES_H
#define KELVARO_TESTS_FAKEMESSAGES_H

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "Messages.h"
#include "support/TextFit.h"

class FakeMessages : public CMessagePresenter {
public:
    FakeMessages() { previous_ = setMessagePresenter(this); }
    ~FakeMessages() override { setMessagePresenter(previous_); }

    QMessageBox::StandardButton present(const MessageRequest &r) override {
        for (const QString &problem : ktest::ClippedTexts(r))
            ADD_FAILURE() << "message box \"" << r.caption.toStdString() << "\": " << problem.toStdString();
        std::lock_guard<std::mutex> lock(mutex_);
        shown_.push_back(r);
        return answer_;
    }
    std::vector<MessageRequest> shown() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return shown_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        shown_.clear();
    }
    // The button every box answers with (Ok unless set).
    void setAnswer(QMessageBox::StandardButton b) { answer_ = b; }

private:
    mutable std::mutex mutex_;
    std::vector<MessageRequest> shown_;
    QMessageBox::StandardButton answer_ = QMessageBox::Ok;
    CMessagePresenter *previous_ = nullptr;
};

#endif
