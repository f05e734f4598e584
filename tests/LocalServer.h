/*
 * A test HTTP server. The constructor binds a free loopback port and starts a thread that accepts
 * one connection at a time. For each connection the thread counts it, reads until the headers and
 * any Content-Length body have arrived, keeps that text as the latest request and replies as the
 * chosen Answer says. Tests aim a client at endpoint() and then read request() and requestCount().
 * The counter is atomic and the text is mutex-guarded because the test reads them from its own
 * thread.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace korvane::test
{
// A one-request-at-a-time HTTP server on 127.0.0.1 that records what it was asked.
class LocalServer : private juce::Thread
{
public:
    enum class Answer
    {
        accepted,       // 202, empty body
        okWithBody,     // 200 with a body
        slowlyAccepted, // 202 after 1.5 s
        never           // keeps every connection open and says nothing
    };

    // Port 0 asks the system for any free port, which endpoint() reads back with getBoundPort.
    explicit LocalServer(Answer answerToGive) : Thread("local update server"), answer(answerToGive)
    {
        listener.createListener(0, "127.0.0.1");
        startThread();
    }

    ~LocalServer() override
    {
        // Closing the listener makes the blocked waitForNextConnection return null, which ends run
        // before stopThread has to wait it out.
        signalThreadShouldExit();
        listener.close();
        stopThread(10000);
    }

    juce::URL endpoint() const
    {
        return juce::URL("http://127.0.0.1:" + juce::String(listener.getBoundPort()) + "/korvane_update.php");
    }

    juce::String request() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

    bool connected() const { return requests > 0; }
    int requestCount() const { return requests; }

private:
    void run() override
    {
        // Sockets for Answer::never are kept here so their connections stay open until run
        // returns.
        std::vector<std::unique_ptr<juce::StreamingSocket>> unanswered;

        while (!threadShouldExit())
        {
            std::unique_ptr<juce::StreamingSocket> client(listener.waitForNextConnection());

            if (client == nullptr)
                return;

            ++requests;
            const auto text = readRequest(*client);
            {
                std::lock_guard<std::mutex> lock(mutex);
                received = text;
            }

            if (answer == Answer::never)
            {
                unanswered.push_back(std::move(client));
                continue;
            }

            if (answer == Answer::slowlyAccepted)
                wait(1500);

            const juce::String reply =
                answer == Answer::okWithBody
                    ? "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nlatest!"
                    : "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            client->write(reply.toRawUTF8(), (int)reply.getNumBytesAsUTF8());
        }
    }

    static juce::String readRequest(juce::StreamingSocket& client)
    {
        juce::MemoryOutputStream data;
        char buffer[1024];

        for (;;)
        {
            const auto text = data.toString();
            const int headerEnd = text.indexOf("\r\n\r\n");

            if (headerEnd >= 0)
            {
                const int length = text.fromFirstOccurrenceOf("Content-Length:", false, true).getIntValue();

                // Without a Content-Length header the length reads as 0, so the headers alone are
                // enough. If the headers end at index 100 and the length is 20, 124 characters are
                // needed.
                if (text.length() >= headerEnd + 4 + length)
                    return text;
            }

            // A wait that times out or fails returns whatever has arrived so far.
            if (client.waitUntilReady(true, 3000) != 1)
                return text;

            const int read = client.read(buffer, sizeof(buffer), false);

            if (read <= 0)
                return text;

            data.write(buffer, (size_t)read);
        }
    }

    Answer answer;
    juce::StreamingSocket listener;
    std::atomic<int> requests{0};
    mutable std::mutex mutex;
    juce::String received;
};
} // namespace korvane::test
