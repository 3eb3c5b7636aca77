package loaders;

import com.orx.bramel.quib.injector.ClassLoaderMap;

/**
 * A private define-class method with so many arguments that the wrapper's
 * exception handler lies past offset 63: its stack map frame takes the
 * extended form.
 */
public class WideLoader extends ClassLoader {
    public WideLoader(ClassLoader parent) {
        super(parent);
    }

    public Class<?> make(String name, byte[] bytes) {
        return defineWide(name, bytes, 0, bytes.length, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                19, 20);
    }

    private Class<?> defineWide(String name, byte[] bytes, int offset, int length, int a1, int a2, int a3, int a4,
            int a5, int a6, int a7, int a8, int a9, int a10, int a11, int a12, int a13, int a14, int a15, int a16,
            int a17, int a18, int a19, int a20) {
        TestLoader.SEEN_DURING_DEFINE.put(name, ClassLoaderMap.getDefiningClassLoader(name));
        return defineClass(name, bytes, offset, length);
    }
}
