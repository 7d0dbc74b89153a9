// The stored-value codec against Python's own pickle module, in both directions.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "core/pickle.h"
#include "support/test_support.h"

namespace {

std::string hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// Values Python writes with every protocol 2..5; our reader must give the same repr.
const char* kPythonValues[] = {
    "0",
    "[0]",
    "[0]*17",
    "[]",
    "[255, 256, 65535, 65536, -1, -2**31, 2**31-1, 2**31, -2**31-1, 2**63-1, -2**63]",
    "[True, False]",
    "['', '', 'ETHUSDT', 'é€日本', 'x'*300]",
    "(lambda s: [s, s, [s]])('BTCUSDT')",
    "(lambda l: [l, l])([1, 2])",
    "list(range(2500))",
    "['', 0, 2, 5, [True, True, True, True, False, False, '', '', '', '', ''], [0]*16, [1, 1, 1], "
    "[7, 14, 20, 14, 30, 70, 10, 10, 14, 14, 12, 26, 9, 4, 6, 9, 50, 14, 80, 10], '', '', '', '', '', '', "
    "['ETHUSDT', 'BTCUSDT'], 0, [False]*10]",
};

TEST(Pickle, ReadsWhatPythonWritesInEveryProtocol) {
    // One Python process writes every value in every protocol: hex stream, tab, repr.
    std::string script = "import pickle,sys\nvalues=[";
    for (const char* expr : kPythonValues) script += std::string(expr) + ",\n";
    script +=
        "]\nfor v in values:\n for p in (2,3,4,5):\n"
        "  sys.stdout.write(pickle.dumps(v, protocol=p).hex() + '\\t' + repr(v) + '\\n')\n";
    std::istringstream lines(run_python(script));
    std::string line;
    int checked = 0;
    while (std::getline(lines, line)) {
        const auto tab = line.find('\t');
        const PyValue v = pickle_loads(unhex(line.substr(0, tab)));
        EXPECT_EQ(v.repr(), line.substr(tab + 1)) << line.substr(0, 80);
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(std::size(kPythonValues)) * 4);
}

TEST(Pickle, PythonReadsWhatWeWriteUnchanged) {
    const PyValue values[] = {
        PyValue(0),
        PyValue(PyList{PyValue(0)}),
        PyValue(PyList{PyValue(-1), PyValue(std::int64_t{1} << 40), PyValue(INT64_MIN), PyValue(INT64_MAX),
                       PyValue(256), PyValue(65536), PyValue(-2147483648LL), PyValue(2147483648LL)}),
        PyValue(PyList{PyValue(""), PyValue(""), PyValue("é€"), PyValue(std::string(70000, 'a')), PyValue(true)}),
        PyValue(PyList(1001, PyValue(PyList{PyValue("x")}))),
    };
    for (const PyValue& v : values) {
        const std::string out =
            run_python("import pickle,sys\nsys.stdout.write(repr(pickle.loads(bytes.fromhex(sys.stdin.read()))))\n",
                       hex(pickle_dumps(v)));
        EXPECT_EQ(out, v.repr());
    }
}

TEST(Pickle, WritesTheBytesPythonWritesForTheStateFiles) {
    // The reset-record shapes are plain literals in a Python program, so '' is shared
    // and every other value is written in full: our writer must match byte for byte.
    const std::string py = run_python("import pickle,sys\nsys.stdout.write(pickle.dumps([0]*17, protocol=4).hex())");
    EXPECT_EQ(hex(pickle_dumps(PyValue(PyList(17, PyValue(0))))), py);
    EXPECT_EQ(hex(pickle_dumps(PyValue(0))), "80044b002e");
    EXPECT_EQ(hex(pickle_dumps(PyValue(PyList{}))), "80045d942e");
}

TEST(Pickle, RejectsEverythingButTheAllowedKinds) {
    const std::string global_stream =
        run_python("import pickle,sys,os\nsys.stdout.write(pickle.dumps(os.system, protocol=4).hex())");
    const std::string reduce_stream = run_python(
        "import pickle,sys,collections\nsys.stdout.write(pickle.dumps(collections.OrderedDict(a=1), "
        "protocol=2).hex())");
    const std::string float_stream = run_python("import pickle,sys\nsys.stdout.write(pickle.dumps([1.5]).hex())");
    const std::string good = pickle_dumps(PyValue(PyList{PyValue("ETHUSDT"), PyValue(1)}));
    const std::string cases[] = {
        "",
        "\x80",
        "\x80\x04",
        "garbage bytes that are not a pickle",
        unhex(global_stream),
        unhex(reduce_stream),
        unhex(float_stream),
        good.substr(0, good.size() - 1),                // no STOP
        good.substr(0, good.size() / 2),                // truncated
        std::string("\x80\x04\x8c\xff", 4) + "short.",  // text length past the end
        std::string("\x80\x04X\xff\xff\xff\x7f", 8) + "x.",
        std::string("\x80\x04\x95\xff\xff\xff\xff\xff\xff\xff\x7f]\x94.", 14),  // frame past the end
        std::string("\x80\x04h\x05.", 5),                                       // memo index never stored
        std::string("\x80\x04(e.", 5),                                          // APPENDS with nothing to extend
        std::string("\x80\x04K\x01"
                    "a.",
                    6),  // APPEND to an integer
    };
    for (const std::string& c : cases) EXPECT_THROW(pickle_loads(c), PickleError) << hex(c);
}

TEST(Pickle, RandomBytesNeverCrash) {
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        std::string s = "\x80\x04";
        const int n = static_cast<int>(rng() % 40);
        for (int k = 0; k < n; ++k) s += static_cast<char>(rng() % 256);
        try {
            pickle_loads(s);
        } catch (const PickleError&) {
        }
    }
}

}  // namespace
