package loaders;

import java.security.ProtectionDomain;

/** Declares a defineClass0 but never calls it. */
public class SilentLoader extends ClassLoader {
    private Class<?> defineClass0(String name, byte[] bytes, int offset, int length, ProtectionDomain domain) {
        return defineClass(name, bytes, offset, length, domain);
    }
}
