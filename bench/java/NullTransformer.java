import java.lang.instrument.ClassFileTransformer;
import java.security.ProtectionDomain;

/** The same transformer, plugged into quib's default hook. */
public class NullTransformer implements ClassFileTransformer {
    @Override
    public byte[] transform(ClassLoader loader, String className, Class<?> redefined, ProtectionDomain domain,
            byte[] bytes) {
        return null;
    }
}
