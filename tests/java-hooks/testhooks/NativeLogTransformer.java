package testhooks;

import com.orx.bramel.quib.logging.NativeFileLoggingImpl;

import java.io.File;
import java.lang.instrument.ClassFileTransformer;
import java.security.ProtectionDomain;

/**
 * Drives the native file log from the hook class loader (where the engine
 * bound its natives), in its constructor, as the system property
 * nativelog.mode says, on the file nativelog.path:
 * "race" (4 threads log while another opens and closes the file),
 * "descriptors" (1,000 opens, then the count of open descriptors),
 * "path" (one entry in the file, whose name may be any path).
 */
public class NativeLogTransformer implements ClassFileTransformer {
    public NativeLogTransformer() throws Exception {
        final String path = System.getProperty("nativelog.path");
        String mode = System.getProperty("nativelog.mode");
        if (mode.equals("race")) {
            Thread[] writers = new Thread[4];
            for (int t = 0; t < writers.length; t++) {
                final int id = t;
                writers[t] = new Thread(new Runnable() {
                    public void run() {
                        for (int i = 0; i < 5000; i++) {
                            NativeFileLoggingImpl.log("entry " + id + " " + i);
                        }
                    }
                });
                writers[t].start();
            }
            for (int i = 0; i < 1000; i++) {
                NativeFileLoggingImpl.open(path, true);
                NativeFileLoggingImpl.close();
            }
            for (Thread writer : writers) {
                writer.join();
            }
            System.out.println("race done");
        } else if (mode.equals("descriptors")) {
            for (int i = 0; i < 1000; i++) {
                NativeFileLoggingImpl.open(path, true);
            }
            NativeFileLoggingImpl.log("last");
            NativeFileLoggingImpl.close();
            System.out.println("descriptors " + new File("/proc/self/fd").list().length);
        } else if (mode.equals("path")) {
            NativeFileLoggingImpl.open(path, false);
            NativeFileLoggingImpl.log("through any path");
            NativeFileLoggingImpl.close();
            System.out.println("path " + new File(path).exists());
        }
    }

    public byte[] transform(ClassLoader loader, String className, Class<?> redefined, ProtectionDomain domain,
            byte[] bytes) {
        return null;
    }
}
