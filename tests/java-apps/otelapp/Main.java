package otelapp;

import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpServer;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.HttpURLConnection;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.net.URI;
import java.net.URL;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.nio.charset.StandardCharsets;
import java.time.Instant;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;

/**
 * A small web application for the OpenTelemetry Java agent: the JDK's own
 * HTTP server on 127.0.0.1 (an ephemeral port, printed first), whose
 * /front handler calls the same server's /back with HttpURLConnection, and
 * again with java.net.http.HttpClient from a task on an ExecutorService.
 * The program makes its own requests to /front over a plain socket (nothing
 * that an agent instruments), prints each response, then stops the server
 * and exits.
 *
 * Arguments: the number of requests (default 5), and optionally the time
 * at which the JVM was launched, in nanoseconds since the epoch: then it
 * also prints "startup-ms" (launch to the server taking requests) and
 * "requests-ms" (all the requests), for the benchmark.
 */
public class Main {
    static HttpClient client;
    static ExecutorService workers;
    static int port;

    public static void main(String[] args) throws Exception {
        int requests = args.length > 0 ? Integer.parseInt(args[0]) : 5;
        long launched = args.length > 1 ? Long.parseLong(args[1]) : 0;

        // Without it, a response written in two parts waits for the client's
        // delayed acknowledgement, some 40 ms a request whatever runs.
        System.setProperty("sun.net.httpserver.nodelay", "true");
        HttpServer server = HttpServer.create(new InetSocketAddress("127.0.0.1", 0), 0);
        // /front waits for /back on the same server: more than one thread.
        ExecutorService serverThreads = Executors.newFixedThreadPool(4);
        server.setExecutor(serverThreads);
        server.createContext("/front", Main::front);
        server.createContext("/back", Main::back);
        workers = Executors.newFixedThreadPool(2);
        client = HttpClient.newBuilder().version(HttpClient.Version.HTTP_1_1).build();
        server.start();
        port = server.getAddress().getPort();
        long ready = System.nanoTime();
        String startup = launched == 0 ? "" : "startup-ms " + millis(nanosSinceEpoch() - launched);
        System.out.println("port " + port);

        for (int i = 1; i <= requests; i++) {
            System.out.println(i + " " + get("/front?n=" + i));
        }
        long done = System.nanoTime();

        // The last handler may still be ending its span after its response
        // went out: the threads finish their work before the program ends.
        server.stop(0);
        serverThreads.shutdown();
        workers.shutdown();
        serverThreads.awaitTermination(1, TimeUnit.MINUTES);
        workers.awaitTermination(1, TimeUnit.MINUTES);
        if (launched != 0) {
            System.out.println(startup);
            System.out.println("requests-ms " + millis(done - ready));
        }
        System.out.println("end");
    }

    static void front(HttpExchange exchange) throws IOException {
        String n = exchange.getRequestURI().getQuery();
        String byConnection = byUrlConnection("/back?via=url&" + n);
        Future<String> byClient = workers.submit(() -> byHttpClient("/back?via=client&" + n));
        String reply;
        try {
            reply = "front " + n + " [" + byConnection + "] [" + byClient.get() + "]";
        } catch (Exception e) {
            reply = "front " + n + " failed: " + e;
        }
        respond(exchange, reply);
    }

    static void back(HttpExchange exchange) throws IOException {
        respond(exchange, "back " + exchange.getRequestURI().getQuery());
    }

    static void respond(HttpExchange exchange, String text) throws IOException {
        byte[] body = text.getBytes(StandardCharsets.UTF_8);
        exchange.getResponseHeaders().set("Content-Type", "text/plain");
        exchange.sendResponseHeaders(200, body.length);
        try (OutputStream out = exchange.getResponseBody()) {
            out.write(body);
        }
    }

    static String byUrlConnection(String path) throws IOException {
        HttpURLConnection connection =
                (HttpURLConnection) new URL("http://127.0.0.1:" + port + path).openConnection();
        try (InputStream in = connection.getInputStream()) {
            return connection.getResponseCode() + " " + new String(in.readAllBytes(), StandardCharsets.UTF_8);
        }
    }

    static String byHttpClient(String path) throws Exception {
        HttpRequest request = HttpRequest.newBuilder(URI.create("http://127.0.0.1:" + port + path)).build();
        HttpResponse<String> response = client.send(request, HttpResponse.BodyHandlers.ofString());
        return response.statusCode() + " " + response.body();
    }

    // A request with no client library: the bytes of HTTP/1.1 over a socket.
    static String get(String path) throws IOException {
        try (Socket socket = new Socket("127.0.0.1", port)) {
            OutputStream out = socket.getOutputStream();
            out.write(("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n\r\n")
                    .getBytes(StandardCharsets.US_ASCII));
            out.flush();
            ByteArrayOutputStream response = new ByteArrayOutputStream();
            socket.getInputStream().transferTo(response);
            String text = response.toString(StandardCharsets.UTF_8);
            int body = text.indexOf("\r\n\r\n");
            String status = text.substring(0, Math.max(0, text.indexOf("\r\n")));
            return status + " | " + (body < 0 ? "" : text.substring(body + 4));
        }
    }

    static long nanosSinceEpoch() {
        Instant now = Instant.now();
        return now.getEpochSecond() * 1_000_000_000L + now.getNano();
    }

    static String millis(long nanos) {
        return String.format("%.1f", nanos / 1e6);
    }
}
