// The OpenTelemetry Java agent (2.33.1, from Maven Central) on a small web
// application of the tests' own (otelapp: the JDK's HTTP server on 127.0.0.1,
// whose handler calls a second endpoint with HttpURLConnection and, from an
// ExecutorService, with java.net.http.HttpClient), side by side with
// -javaagent on JDK 17 and 25. The spans that the agent's logging exporter
// prints are compared without their ids and times: each trace as the sorted
// list of its spans (name, kind, instrumentation), and the traces sorted and
// counted. An agent that sees every class the JDK shows it gives the same
// traces; an agentExclude line that keeps one instrumented package from it
// removes that kind of span and nothing else, as the agent's own switch for
// that instrumentation does under -javaagent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "JavaProcess.h"
#include "TestSupport.h"

namespace {

const std::string OTEL_AGENT = std::string(QUIB_TEST_JARS) + "/opentelemetry-javaagent-2.33.1.jar";
const std::string OTEL_OPTIONS =
    "-Dotel.traces.exporter=logging -Dotel.metrics.exporter=none -Dotel.logs.exporter=none";
const int REQUESTS = 3;

const char* const URL_CONNECTION = "io.opentelemetry.http-url-connection";
const char* const HTTP_CLIENT = "io.opentelemetry.java-http-client";

// What the application prints of its requests (the line with its port
// aside): every response whole, both calls to /back answered.
std::string expectedOutput() {
    std::string out;
    for (int i = 1; i <= REQUESTS; i++) {
        std::string n = std::to_string(i);
        out += n + " HTTP/1.1 200 OK | front n=" + n + " [200 back via=url&n=" + n + "] [200 back via=client&n=" +
               n + "]\n";
    }
    return out + "end\n";
}

// The traces of the requests: each request is one trace of five spans, the
// server's for /front and for the two calls to /back, and the two clients'.
// Without one client's span (without), that call carries no trace context,
// and the /back it calls is a trace of its own.
std::string expectedSpans(const std::string& without) {
    const std::string count = std::to_string(REQUESTS) + " x trace\n";
    const std::string back = "  'GET /back' SERVER io.opentelemetry.java-http-server\n";
    const std::string front = "  'GET /front' SERVER io.opentelemetry.java-http-server\n";
    const std::string urlConnection = std::string("  'GET' CLIENT ") + URL_CONNECTION + "\n";
    const std::string httpClient = std::string("  'GET' CLIENT ") + HTTP_CLIENT + "\n";
    if (without.empty()) return count + back + back + front + urlConnection + httpClient;
    return count + back + count + back + front + (without == URL_CONNECTION ? httpClient : urlConnection);
}

// The spans that the logging exporter printed ("... LoggingSpanExporter -
// 'GET /back' : <trace id> <span id> SERVER [tracer: <scope>:<version>] ..."),
// grouped by trace: each distinct trace once, with how many there were, its
// spans sorted; no ids, times or versions.
std::string spanShapes(const std::string& log) {
    std::map<std::string, std::vector<std::string>> traces;
    std::istringstream lines(log);
    std::string line;
    const std::string marker = "LoggingSpanExporter - '";
    while (std::getline(lines, line)) {
        size_t at = line.find(marker);
        if (at == std::string::npos) continue;
        size_t nameStart = at + marker.size() - 1;
        size_t nameEnd = line.find("' : ", nameStart + 1);
        if (nameEnd == std::string::npos) continue;
        std::istringstream rest(line.substr(nameEnd + 4));
        std::string traceId, spanId, kind, tracer, scope;
        rest >> traceId >> spanId >> kind >> tracer >> scope;
        scope = scope.substr(0, scope.find(':'));
        traces[traceId].push_back("  " + line.substr(nameStart, nameEnd + 1 - nameStart) + " " + kind + " " + scope +
                                  "\n");
    }
    std::map<std::string, int> shapes;
    for (auto& trace : traces) {
        std::sort(trace.second.begin(), trace.second.end());
        std::string shape;
        for (const std::string& span : trace.second) shape += span;
        shapes[shape]++;
    }
    std::string text;
    for (const auto& shape : shapes) text += std::to_string(shape.second) + " x trace\n" + shape.first;
    return text;
}

// The lines of standard error that are not spans, for the failure messages.
std::string otherLines(const std::string& log) {
    std::istringstream lines(log);
    std::string line, text;
    while (std::getline(lines, line) && text.size() < 3000) {
        if (!contains(line, "LoggingSpanExporter")) text += line.substr(0, 300) + "\n";
    }
    return text;
}

// Without the line that gives the ephemeral port.
std::string withoutPort(const std::string& out) {
    return out.compare(0, 5, "port ") == 0 ? out.substr(out.find('\n') + 1) : out;
}

struct SpanCase {
    const char* name;
    // Under quib: these configuration lines after quib.jar's classpath line
    // and before the javaagent line. Otherwise (nullptr) under -javaagent.
    const char* quibLines;
    // java options besides the exporters'.
    const char* javaOptions;
    // The client whose spans are missing; "" for none.
    const char* without;
};

void PrintTo(const SpanCase& c, std::ostream* out) {
    *out << c.name;
}

// -javaagent as is, and with the agent's own switch off for one client;
// quib with the javaagent line only, with the README's narrow pattern (the
// include and exclude keys narrow the hook's named transformers, not
// agents), and with an agentExclude line for one client's package.
const SpanCase CASES[] = {
    {"Javaagent", nullptr, "", ""},
    {"JavaagentWithoutUrlConnection", nullptr, "-Dotel.instrumentation.http-url-connection.enabled=false",
     URL_CONNECTION},
    {"JavaagentWithoutHttpClient", nullptr, "-Dotel.instrumentation.java-http-client.enabled=false", HTTP_CLIENT},
    {"QuibJavaagentLineOnly", "", "", ""},
    {"QuibReadmePattern", "com.orx.bramel.quib.jvmpi.exclude=\ncom.orx.bramel.quib.jvmpi.include=otelapp.\n", "", ""},
    {"QuibAgentExcludeUrlConnection", "com.orx.bramel.quib.jvmpi.agentExclude=sun.net.www.protocol.http.\n", "",
     URL_CONNECTION},
    {"QuibAgentExcludeHttpClient", "com.orx.bramel.quib.jvmpi.agentExclude=jdk.internal.net.http.\n", "",
     HTTP_CLIENT},
};

class OpenTelemetry : public testing::TestWithParam<std::tuple<const char*, SpanCase>> {
protected:
    std::string java;

    void SetUp() override {
        const char* jdk = std::get<0>(GetParam());
        java = std::string(jdk) == "17" ? JDK17_JAVA : JDK25_JAVA;
        if (!javaExists(java)) GTEST_SKIP() << "skipped: no JDK " << jdk << " at " << java;
        if (access(OTEL_AGENT.c_str(), R_OK) != 0) {
            GTEST_SKIP() << "skipped: " << OTEL_AGENT
                         << " was not fetched from Maven Central (scripts/fetch-test-jars.sh)";
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Jdk, OpenTelemetry, testing::Combine(testing::Values("17", "25"), testing::ValuesIn(CASES)),
                         [](const testing::TestParamInfo<OpenTelemetry::ParamType>& info) {
                             return std::string("Jdk") + std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace

TEST_P(OpenTelemetry, Spans) {
    const SpanCase& c = std::get<1>(GetParam());
    std::string app = OTEL_OPTIONS + " " + c.javaOptions + " otelapp.Main " + std::to_string(REQUESTS);
    JavaRun run;
    if (c.quibLines == nullptr) {
        run = runCommand("timeout 240 " + java + " -javaagent:" + OTEL_AGENT + " -cp " + QUIB_TEST_APPS + " " + app);
    } else {
        std::string config = std::string("com.orx.bramel.quib.jvmpi.classpath=file:") + QUIB_JAR + "\n" +
                             c.quibLines + "com.orx.bramel.quib.jvmpi.javaagent=" + OTEL_AGENT + "\n";
        run = runJava(config, app, QUIB_JVMTI_LIBRARY, java);
    }
    EXPECT_EQ(0, run.status) << otherLines(run.err);
    EXPECT_EQ(expectedOutput(), withoutPort(run.out)) << otherLines(run.err);
    EXPECT_EQ(expectedSpans(c.without), spanShapes(run.err)) << otherLines(run.err);
    // With no filter of the agents' own, quib has nothing to say.
    if (c.quibLines != nullptr && *c.without == '\0') {
        EXPECT_FALSE(contains(run.err, "quib: ") || contains(run.err, "QUIB: ")) << otherLines(run.err);
    }
}
