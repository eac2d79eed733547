#pragma once

#include <QString>

#include <string>
#include <vector>

// A network namespace of the test's own, which the test process joins when
// the object is made, before Qt starts a thread (a namespace switch applies
// to the calling thread and the threads it starts later). It stands for the
// user's computer: a sandbox or charon started from the test runs in it too,
// nothing in it reaches beyond the machine (it has no route out), and its
// loopback interface is up. Named prefix + the process id; a namespace of
// an earlier run of the same program that was killed is removed first,
// together with whatever still runs in it. Linux, root.
//
//     int main(int argc, char *argv[])
//     {
//         TestNamespace lab(QStringLiteral("norvane-x-"), QStringLiteral("tst_x"));
//         ...
//     }
class TestNamespace final
{
public:
    TestNamespace(const QString &prefix, const QString &program);
    ~TestNamespace();
    TestNamespace(const TestNamespace &) = delete;
    TestNamespace &operator=(const TestNamespace &) = delete;

    QString namespaceName() const { return QString::fromStdString(name); }

    // Ends every process whose network namespace is the one mounted at path.
    static void killProcessesIn(const std::string &path);
    // Runs a program and waits for its exit code (-1 when it did not exit);
    // usable before Qt starts any thread. With a namespace's descriptor the
    // child first enters that mount or network namespace.
    static int run(const std::vector<std::string> &arguments, int mountNamespace = -1, int netNamespace = -1);

    QString skip;    // no namespaces: the test cannot run here
    QString failure; // namespaces, but the rest of the setup failed
    // Whether the kernel does ESP itself; otherwise charon has to.
    bool kernelEsp = false;

private:
    void removeStale(const std::string &program) const;

    std::string prefix;
    std::string name;
    bool made = false;
    int rootNet = -1;
};
