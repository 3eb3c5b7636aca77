package qapp;

import java.io.ByteArrayOutputStream;
import java.io.InputStream;
import java.util.Random;

/**
 * Defines 5,000 corrupted variants of real class files (flipped bytes,
 * truncations, bad pool tags, bad indices) of an included package through
 * its own class loaders. Each definition must either succeed or throw a
 * LinkageError; the JVM must not crash.
 */
public class Hostile {
    static final String[] SOURCES = {"/qapp/Greeting.class", "/qapp/LambdaUser.class", "/qapp/gen/T0000.class",
        "/qapp/Main.class"};

    static final class DefiningLoader extends ClassLoader {
        DefiningLoader() {
            super(null);
        }

        Class<?> define(byte[] bytes) {
            return defineClass(null, bytes, 0, bytes.length);
        }
    }

    static byte[] read(String resource) throws Exception {
        try (InputStream in = Hostile.class.getResourceAsStream(resource)) {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            byte[] buffer = new byte[4096];
            for (int n; (n = in.read(buffer)) > 0;) {
                out.write(buffer, 0, n);
            }
            return out.toByteArray();
        }
    }

    static byte[] mutate(byte[] original, Random random) {
        byte[] bytes = original.clone();
        switch (random.nextInt(5)) {
            case 0: // flipped bytes anywhere
                for (int i = 0, n = 1 + random.nextInt(8); i < n; i++) {
                    bytes[random.nextInt(bytes.length)] ^= (byte) (1 + random.nextInt(255));
                }
                return bytes;
            case 1: // truncation
                return java.util.Arrays.copyOf(bytes, random.nextInt(bytes.length));
            case 2: // a bad tag early in the pool
                bytes[10 + random.nextInt(Math.min(200, bytes.length - 10))] = (byte) (13 + random.nextInt(243));
                return bytes;
            case 3: // bad indices: big values in the pool and after it
                for (int i = 0, n = 1 + random.nextInt(4); i < n; i++) {
                    int at = 8 + random.nextInt(bytes.length - 9);
                    bytes[at] = (byte) 0xFF;
                    bytes[at + 1] = (byte) random.nextInt(256);
                }
                return bytes;
            default: // the constant pool count and this_class region
                bytes[8] = (byte) random.nextInt(256);
                bytes[9] = (byte) random.nextInt(256);
                return bytes;
        }
    }

    static int run() throws Exception {
        Random random = new Random(20261212L);
        byte[][] sources = new byte[SOURCES.length][];
        for (int i = 0; i < SOURCES.length; i++) {
            sources[i] = read(SOURCES[i]);
        }
        int defined = 0;
        int refused = 0;
        int other = 0;
        DefiningLoader loader = new DefiningLoader();
        for (int i = 0; i < 5000; i++) {
            if (i % 100 == 0) {
                loader = new DefiningLoader();
            }
            try {
                loader.define(mutate(sources[i % sources.length], random));
                defined++;
            } catch (LinkageError e) {
                refused++;
            } catch (Throwable e) {
                other++;
                System.out.println("unexpected: " + e);
            }
        }
        System.out.println("hostile: " + defined + " defined, " + refused + " refused, " + other + " other");
        return other == 0 ? 0 : 1;
    }
}
