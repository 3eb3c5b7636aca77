package testhooks;

import java.io.ByteArrayOutputStream;
import java.io.InputStream;
import java.lang.instrument.ClassFileTransformer;
import java.security.ProtectionDomain;
import java.util.Arrays;

/**
 * Answers for qapp/Greeting as the system property broken.mode says:
 * "garbage" (no class file), "cut" (the class cut short), "other" (the class
 * file of qapp/Main). Other classes are left alone.
 */
public class BrokenTransformer implements ClassFileTransformer {
    public byte[] transform(ClassLoader loader, String className, Class<?> redefined, ProtectionDomain domain,
            byte[] bytes) {
        if (!className.equals("qapp/Greeting")) {
            return null;
        }
        String mode = System.getProperty("broken.mode", "garbage");
        if (mode.equals("cut")) {
            return Arrays.copyOf(bytes, bytes.length / 2);
        }
        if (mode.equals("other")) {
            try (InputStream in = loader.getResourceAsStream("qapp/Main.class")) {
                ByteArrayOutputStream out = new ByteArrayOutputStream();
                byte[] buffer = new byte[4096];
                for (int n; (n = in.read(buffer)) > 0;) {
                    out.write(buffer, 0, n);
                }
                return out.toByteArray();
            } catch (Exception e) {
                throw new IllegalStateException(e);
            }
        }
        return new byte[] {'n', 'o', 't', ' ', 'a', ' ', 'c', 'l', 'a', 's', 's'};
    }
}
