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

// Lists that contain themselves, as Python builds them; Python shows each cycle as [...].
const char* kPythonCycles[] = {
    "(lambda a: (a.append(a), a)[1])([])",                               // [[...]]
    "(lambda b: (b.append([b]), b)[1])([1])",                            // [1, [[...]]]
    "(lambda A: (lambda B: (A.append(B), [A, B])[1])([A]))([])",         // two lists holding each other
    "(lambda r: (r.__setitem__(5, r), r)[1])(['s', 0, 5] + [''] * 15)",  // a record in its own slot 5
    "(lambda a: (a.append(a), [a, a, [a]])[1])(['x'])",                  // one cycle reached three ways
    "(lambda a: (a.append(a), [[[a]]])[1])([])",
};

std::string python_values_script(const char* const* exprs, size_t n, const char* per_value) {
    std::string script = "import pickle,sys\nvalues=[";
    for (size_t i = 0; i < n; ++i) script += std::string(exprs[i]) + ",\n";
    return script + "]\nfor v in values:\n" + per_value;
}

void expect_refused(const std::string& stream, const std::string& why) {
    try {
        pickle_loads(stream);
        ADD_FAILURE() << "read a stream that should be refused (" << why << ")";
    } catch (const PickleError& e) {
        EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
    }
}

// `depth` lists, each the only entry of the one before: [[[...]]] written flat, as a
// stream with one MEMOIZE-free ']' per list and one APPEND per level.
std::string nested_stream(size_t depth) {
    return "\x80\x04" + std::string(depth, ']') + std::string(depth - 1, 'a') + ".";
}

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

TEST(Pickle, CyclesReadAsPythonShowsThemAndWalksEnd) {
    const std::string script =
        python_values_script(kPythonCycles, std::size(kPythonCycles),
                             " for p in (2,3,4,5):\n"
                             "  sys.stdout.write(pickle.dumps(v, protocol=p).hex() + '\\t' + repr(v) + '\\n')\n");
    std::istringstream lines(run_python(script));
    std::string line;
    int checked = 0;
    while (std::getline(lines, line)) {
        const auto tab = line.find('\t');
        const std::string shown = line.substr(tab + 1);
        const PyValue v = pickle_loads(unhex(line.substr(0, tab)));
        EXPECT_EQ(v.repr(), shown);
        EXPECT_NE(shown.find("[...]"), std::string::npos);
        const PyValue copy = v;
        EXPECT_TRUE(v == copy) << shown;
        EXPECT_TRUE(v == pickle_loads(pickle_dumps(v))) << shown;
        EXPECT_FALSE(v == PyValue(PyList{})) << shown;
        // Python reads what we write back as the same cyclic value.
        const std::string back =
            run_python("import pickle,sys\nsys.stdout.write(repr(pickle.loads(bytes.fromhex(sys.stdin.read()))))\n",
                       hex(pickle_dumps(v)));
        EXPECT_EQ(back, shown);
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(std::size(kPythonCycles)) * 4);
}

TEST(Pickle, ASelfContainingListIsWrittenAsPythonWritesIt) {
    const PyValue a(PyList{PyValue::cycle(1)});
    EXPECT_EQ(a.repr(), "[[...]]");
    EXPECT_EQ(hex(pickle_dumps(a)),
              run_python("import pickle,sys\na=[]\na.append(a)\nsys.stdout.write(pickle.dumps(a, protocol=4).hex())"));
    EXPECT_TRUE(a == PyValue(PyList{PyValue::cycle(1)}));
    EXPECT_FALSE(a == PyValue(PyList{PyValue::cycle(2)}));
    EXPECT_FALSE(PyValue::cycle(1) == PyValue(1));
    EXPECT_THROW(a.as_list()[0].as_list(), std::runtime_error);
    // A cycle that leads above the value being written cannot be written.
    EXPECT_THROW(pickle_dumps(PyValue(PyList{PyValue::cycle(2)})), PickleError);
    EXPECT_THROW(pickle_dumps(PyValue::cycle(1)), PickleError);
}

TEST(Pickle, NestingIsBoundedWhereverItComesFrom) {
    EXPECT_NO_THROW(pickle_loads(nested_stream(kMaxPickleNesting)));
    EXPECT_EQ(pickle_loads(nested_stream(3)).repr(), "[[[]]]");
    expect_refused(nested_stream(kMaxPickleNesting + 1), "nested too deeply");
    // Some hundred thousand levels, alone or as one slot of an 18-entry record: refused,
    // and nothing descends the chain (no stack overflow).
    expect_refused(nested_stream(300000), "nested too deeply");
    const std::string deep_slot =
        "\x80\x04](" + std::string(17 * 2, '\0') + std::string(300000, ']') + std::string(299999, 'a') + "e.";
    std::string record = deep_slot;
    for (size_t i = 0; i < 17; ++i) record[4 + 2 * i] = 'K';  // 17 integers 0 before the deep slot
    expect_refused(record, "nested too deeply");
    // A chain built through the memo, each list holding the one before, all of them
    // entries of one outer list.
    std::string chain = "\x80\x04](]q";
    chain += '\0';
    for (int i = 0; i < 250; ++i) {
        chain += "]h";
        chain += static_cast<char>(i);
        chain += "aq";
        chain += static_cast<char>(i + 1);
    }
    expect_refused(chain + "e.", "nested too deeply");
    // A cycle within the bound reads; one whose loop runs past the bound does not.
    EXPECT_EQ(pickle_loads(std::string("\x80\x04]\x94h\x00"
                                       "a.",
                                       8))
                  .repr(),
              "[[...]]");
    const std::string long_loop = run_python(
        "import pickle,sys\na=[]\nb=a\nfor i in range(150): b.append([]); b=b[0]\nb.append(a)\n"
        "sys.setrecursionlimit(10000)\nsys.stdout.write(pickle.dumps(a, protocol=4).hex())");
    expect_refused(unhex(long_loop), "nested too deeply");
}

TEST(Pickle, SharingThatWouldMultiplyTheValueIsRefused) {
    // Each level holds the one below twice: 60 levels stand for 2**60 lists once
    // printed or written. The stream is a few hundred bytes.
    const std::string doubling = run_python(
        "import pickle,sys\nv=[1]\nfor i in range(60): v=[v, v]\nsys.stdout.write(pickle.dumps(v, protocol=4).hex())");
    expect_refused(unhex(doubling), "too large");
    // One long text referred to many times through the memo.
    const std::string texts =
        run_python("import pickle,sys\ns='x'*100000\nsys.stdout.write(pickle.dumps([s]*100, protocol=4).hex())");
    expect_refused(unhex(texts), "too large");
    // Sharing within the limit is read as copies.
    const std::string ten_levels = "import pickle,sys\nv=[1]\nfor i in range(10): v=[v, v]\n";
    const PyValue shared =
        pickle_loads(unhex(run_python(ten_levels + "sys.stdout.write(pickle.dumps(v, protocol=4).hex())")));
    EXPECT_EQ(shared.repr(), run_python(ten_levels + "sys.stdout.write(repr(v))"));
}

TEST(Pickle, PyLenCountsCodePoints) {
    EXPECT_EQ(py_len(""), 0u);
    EXPECT_EQ(py_len("abc"), 3u);
    EXPECT_EQ(py_len("\xc3\xa9"), 1u);                  // é
    EXPECT_EQ(py_len("\xe2\x82\xac\xe6\x97\xa5"), 2u);  // € 日
    EXPECT_EQ(py_len("\xf0\x9f\x98\x80x"), 2u);         // an emoji and x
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
