package testhooks;

import java.lang.instrument.ClassFileTransformer;
import java.security.ProtectionDomain;

/** Appends the byte 'A' to every class and records what it was given. */
public class AppendTransformer implements ClassFileTransformer {
    public static String lastName;
    public static ClassLoader lastLoader;

    public byte[] transform(ClassLoader loader, String className, Class<?> redefined, ProtectionDomain domain,
            byte[] bytes) {
        lastName = className;
        lastLoader = loader;
        byte[] result = java.util.Arrays.copyOf(bytes, bytes.length + 1);
        result[bytes.length] = 'A';
        return result;
    }
}
