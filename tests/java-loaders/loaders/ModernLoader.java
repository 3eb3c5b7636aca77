package loaders;

import java.util.concurrent.Callable;

/**
 * A class loader whose class file holds the constant-pool tags of Java 7 and
 * later (a lambda), as java.lang.ClassLoader of today's JDKs does.
 */
public class ModernLoader extends ClassLoader {
    public Class<?> make(final String name, final byte[] bytes) throws Exception {
        Callable<Class<?>> define = () -> defineClass0(name, bytes, 0, bytes.length);
        return define.call();
    }

    private Class<?> defineClass0(String name, byte[] bytes, int offset, int length) {
        return defineClass(name, bytes, offset, length);
    }
}
