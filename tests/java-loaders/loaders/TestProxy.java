package loaders;

import com.orx.bramel.quib.injector.ClassLoaderMap;

/** Shaped like the JVM's proxy class: a static define-class method. */
public class TestProxy {
    public static Class<?> make(ClassLoader loader, String name, byte[] bytes) {
        return defineClass0(loader, name, bytes, 0, bytes.length);
    }

    private static Class<?> defineClass0(ClassLoader loader, String name, byte[] bytes, int offset, int length) {
        TestLoader.SEEN_DURING_DEFINE.put(name, ClassLoaderMap.getDefiningClassLoader(name));
        return ((TestLoader) loader).defineDirect(name, bytes, offset, length);
    }
}
