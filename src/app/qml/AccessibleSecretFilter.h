#pragma once
// Qt Quick sends a text field's clear text in its accessibility text events when
// the text is assigned (old and new text alike), password fields included, and
// the platform bridge hands that text to every client on the accessibility bus.
// This filter stands in front of the receiver of those events: an event from an
// accessible that reports itself a password field goes on with its text masked,
// one bullet a character; every other event goes on unchanged.

class QAccessibleEvent;

namespace relayden {

class AccessibleSecretFilter {
public:
    // Puts the filter in front of whatever receives the events now (the platform,
    // or a handler installed before); called again, it moves to the front again.
    static void install();

private:
    static void filter(QAccessibleEvent* event);
    static void handOn(QAccessibleEvent* event);
};

}  // namespace relayden
