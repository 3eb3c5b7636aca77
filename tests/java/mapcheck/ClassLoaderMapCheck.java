package mapcheck;

import com.orx.bramel.quib.injector.ClassLoaderMap;

import java.net.URL;
import java.net.URLClassLoader;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Checks ClassLoaderMap: nesting, watches kept after remove, and many threads
 * defining classes of one name with different loaders at the same time.
 * Prints "OK" and exits 0, or prints the failure and exits 1.
 */
public class ClassLoaderMapCheck {
    static void check(boolean condition, String what) {
        if (!condition) {
            System.out.println("FAILED: " + what);
            System.exit(1);
        }
    }

    static ClassLoader newLoader() {
        return new URLClassLoader(new URL[0], null);
    }

    public static void main(String[] args) throws Exception {
        check(!ClassLoaderMap.Flag.initialized, "Flag.initialized before the map's initialisation");
        check(ClassLoaderMap.getDefiningClassLoader("x.Y") == null, "unknown name");
        check(ClassLoaderMap.Flag.initialized, "Flag.initialized after the map's initialisation");
        ClassLoader a = newLoader();
        ClassLoader b = newLoader();

        check(ClassLoaderMap.getDefiningClassLoader("x.Y") == null, "unknown name");
        ClassLoaderMap.put("x.Y", a);
        check(ClassLoaderMap.getDefiningClassLoader("x.Y") == a, "in progress");
        ClassLoaderMap.put("x.Y", b);
        check(ClassLoaderMap.getDefiningClassLoader("x.Y") == b, "nested definition");
        ClassLoaderMap.remove("x.Y");
        check(ClassLoaderMap.getDefiningClassLoader("x.Y") == a, "outer definition again");
        ClassLoaderMap.remove("x.Y");
        check(ClassLoaderMap.getDefiningClassLoader("x.Y") == null, "not watched: gone after remove");
        ClassLoaderMap.put(null, a);
        ClassLoaderMap.remove(null);
        ClassLoaderMap.addWatch(null);

        ClassLoaderMap.addWatch("w.Boot");
        ClassLoaderMap.put("w.Boot", a);
        ClassLoaderMap.remove("w.Boot");
        check(ClassLoaderMap.getDefiningClassLoader("w.Boot") == a, "watched: kept after remove");
        ClassLoaderMap.put("w.Boot", b);
        ClassLoaderMap.remove("w.Boot");
        check(ClassLoaderMap.getDefiningClassLoader("w.Boot") == b, "watched: latest definition");
        ClassLoaderMap.put("w.Boot", "not a loader");
        check(ClassLoaderMap.getDefiningClassLoader("w.Boot") == null, "non-loader object answers null");
        ClassLoaderMap.remove("w.Boot");

        // Many threads define the same names with their own loaders at once:
        // each must see its own loader while its definition is in progress.
        final int threads = 8;
        final int rounds = 20000;
        final CountDownLatch start = new CountDownLatch(1);
        final AtomicInteger wrong = new AtomicInteger();
        List<Thread> workers = new ArrayList<Thread>();
        for (int t = 0; t < threads; t++) {
            final ClassLoader own = newLoader();
            Thread worker = new Thread(() -> {
                try {
                    start.await();
                } catch (InterruptedException e) {
                    return;
                }
                for (int i = 0; i < rounds; i++) {
                    String name = "c.N" + (i % 7);
                    ClassLoaderMap.put(name, own);
                    if (ClassLoaderMap.getDefiningClassLoader(name) != own) {
                        wrong.incrementAndGet();
                    }
                    ClassLoaderMap.remove(name);
                }
            });
            workers.add(worker);
            worker.start();
        }
        start.countDown();
        for (Thread worker : workers) {
            worker.join();
        }
        check(wrong.get() == 0, "concurrent definitions saw another thread's loader " + wrong.get() + " times");
        for (int i = 0; i < 7; i++) {
            check(ClassLoaderMap.getDefiningClassLoader("c.N" + i) == null, "all definitions removed");
        }
        System.out.println("OK");
    }
}
