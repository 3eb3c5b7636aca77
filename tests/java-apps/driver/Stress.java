package driver;

import java.io.ByteArrayOutputStream;
import java.io.InputStream;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * 8 threads define 2,000 distinct classes of an included package at once
 * through 4 class loaders; then every class must have been transformed
 * exactly once, by one transformer (so one hook object). This class lies
 * outside the included package, so that the first included class arrives on
 * all threads at once.
 */
public class Stress {
    static final int CLASSES = 2000;
    static final int THREADS = 8;
    static final int LOADERS = 4;

    static final class GeneratingLoader extends ClassLoader {
        GeneratingLoader() {
            super(null);
        }

        Class<?> define(String name, byte[] bytes) {
            return defineClass(name, bytes, 0, bytes.length);
        }
    }

    static byte[] template() throws Exception {
        try (InputStream in = Stress.class.getResourceAsStream("/qapp/gen/T0000.class")) {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            byte[] buffer = new byte[4096];
            for (int n; (n = in.read(buffer)) > 0;) {
                out.write(buffer, 0, n);
            }
            return out.toByteArray();
        }
    }

    // The template with every "T0000" replaced by the number's own name.
    static byte[] generate(byte[] template, int number) {
        byte[] bytes = template.clone();
        byte[] name = String.format("T%04d", number).getBytes();
        byte[] from = "T0000".getBytes();
        for (int i = 0; i + from.length <= bytes.length; i++) {
            boolean match = true;
            for (int k = 0; k < from.length && match; k++) {
                match = bytes[i + k] == from[k];
            }
            if (match) {
                System.arraycopy(name, 0, bytes, i, name.length);
            }
        }
        return bytes;
    }

    public static void main(String[] args) throws Exception {
        System.exit(run());
    }

    @SuppressWarnings("unchecked")
    static int run() throws Exception {
        final byte[] template = template();
        final GeneratingLoader[] loaders = new GeneratingLoader[LOADERS];
        for (int i = 0; i < LOADERS; i++) {
            loaders[i] = new GeneratingLoader();
        }
        final CountDownLatch start = new CountDownLatch(1);
        final AtomicInteger failures = new AtomicInteger();
        List<Thread> threads = new ArrayList<Thread>();
        for (int t = 0; t < THREADS; t++) {
            final int first = t;
            Thread thread = new Thread(() -> {
                try {
                    start.await();
                    for (int i = 1 + first; i <= CLASSES; i += THREADS) {
                        Class<?> c = loaders[i % LOADERS].define(String.format("qapp.gen.T%04d", i),
                                generate(template, i));
                        if ((Integer) c.getMethod("value").invoke(null) != 42) {
                            failures.incrementAndGet();
                        }
                    }
                } catch (Throwable e) {
                    e.printStackTrace();
                    failures.incrementAndGet();
                }
            });
            threads.add(thread);
            thread.start();
        }
        start.countDown();
        for (Thread thread : threads) {
            thread.join();
        }
        Map<String, Integer> counts = (Map<String, Integer>) System.getProperties().get("quib.counts");
        int once = 0;
        int wrong = 0;
        for (int i = 1; i <= CLASSES; i++) {
            Integer count = counts == null ? null : counts.get(String.format("qapp/gen/T%04d", i));
            if (count != null && count == 1) {
                once++;
            } else {
                wrong++;
            }
        }
        Object transformers = System.getProperties().get("quib.transformers");
        System.out.println("stress: " + once + " transformed once, " + wrong + " not, " + failures.get()
                + " failures, transformers created " + transformers);
        return wrong == 0 && failures.get() == 0 && "1".equals(String.valueOf(transformers)) ? 0 : 1;
    }
}
