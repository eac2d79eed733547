#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

// QJsonDocument::fromJson for the bodies that come from outside, except that
// an object naming the same member twice is refused as an illegal value (the
// error's offset is where the repeated name starts). Qt 5's parser keeps
// the last of the repeated members and loses the memory of the objects and
// arrays it drops, so a peer could make every reply leak; what such an
// object means is unclear anyway.
QJsonDocument parseJson(const QByteArray &body, QJsonParseError *error);
