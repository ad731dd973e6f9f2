#pragma once

#include <QByteArray>

// Cuts a stream of bytes into whole samples of `bytesPerSample` bytes: what is left of a sample split between
// two reads goes in front of the next read, so every later sample stays aligned.
class WholeSamples
{
public:
    explicit WholeSamples(int bytesPerSample)
        : m_bytesPerSample(bytesPerSample)
    {}

    QByteArray take(const QByteArray& read)
    {
        QByteArray data = m_rest + read;
        const qsizetype rest = data.size() % m_bytesPerSample;
        m_rest = data.right(rest);
        data.chop(rest);
        return data;
    }
    void clear() { m_rest.clear(); }

private:
    int m_bytesPerSample;
    QByteArray m_rest;
};
